// Writes src/lib/output/unicode_tables.cpp: the code points that the quoted form of a name writes as a
// \u{...} escape, as sorted, merged [first, last] ranges, and the lookup behind
// needs_unicode_escape.
//
// A code point needs the escape when it has Grapheme_Extend=Yes or its general category is one
// of Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs; U+0020 SPACE is printable and never escaped. All data is
// Unicode 14.0 from the npm package @unicode/unicode-14.0.0, so characters assigned later are
// Cn here and escaped.
//
// Usage (Node 20, no other dependencies; see tools/README.md):
//   node tools/gen_unicode_tables.mjs [OUTPUT]   (default: src/lib/output/unicode_tables.cpp)
//
// Before writing, the script checks every code point 0..0x10FFFF: the generated ranges must
// classify it exactly as an independent reading of the package does (the general-category map
// and the Grapheme_Extend regular expression), so the table can have no gap.

import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const PACKAGE = '@unicode/unicode-14.0.0';
const MAX_CODE_POINT = 0x10ffff;
const SPACE = 0x20;

// Long category names as the package spells its directories, with the short aliases for the
// generated file's comment.
const NOT_PRINTABLE = [
  ['Control', 'Cc'],
  ['Format', 'Cf'],
  ['Surrogate', 'Cs'],
  ['Private_Use', 'Co'],
  ['Unassigned', 'Cn'],
  ['Line_Separator', 'Zl'],
  ['Paragraph_Separator', 'Zp'],
  ['Space_Separator', 'Zs'],
];

// Assigned in Unicode 15.0 or later, so unassigned in 14.0: they must land in the table.
const LATER_ADDITIONS = [0x11f00, 0x1e4d0, 0x1f776, 0x1fae8, 0x31350];

const toolsDir = dirname(fileURLToPath(import.meta.url));
const outputPath = resolve(process.argv[2] ?? resolve(toolsDir, '../src/lib/output/unicode_tables.cpp'));

// Resolve the package from tools/ (where README.md installs it) or from the working directory.
function packageDir() {
  for (const base of [toolsDir, process.cwd()]) {
    try {
      const require = createRequire(resolve(base, 'noop.js'));
      return dirname(require.resolve(`${PACKAGE}/package.json`));
    } catch {
      // Try the next base.
    }
  }
  throw new Error(`${PACKAGE} is not installed; see tools/README.md`);
}

function fail(message) {
  console.error(`gen_unicode_tables: ${message}`);
  process.exit(1);
}

const pkgDir = packageDir();
const version = JSON.parse(readFileSync(resolve(pkgDir, 'package.json'), 'utf8')).version;
const load = async (rel) => (await import(resolve(pkgDir, rel))).default;

// The package's ranges are half-open ({begin, end}); collect them as closed [first, last].
const collected = [];
const grapheme = await load('Binary_Property/Grapheme_Extend/ranges.mjs');
for (const r of grapheme) collected.push([r.begin, r.end - 1]);
for (const [name] of NOT_PRINTABLE) {
  for (const r of await load(`General_Category/${name}/ranges.mjs`)) {
    collected.push([r.begin, r.end - 1]);
  }
}

// Merge overlapping and touching ranges, then take SPACE out.
collected.sort((a, b) => a[0] - b[0]);
const merged = [];
for (const [first, last] of collected) {
  const top = merged[merged.length - 1];
  if (top && first <= top[1] + 1) {
    top[1] = Math.max(top[1], last);
  } else {
    merged.push([first, last]);
  }
}
const ranges = [];
for (const [first, last] of merged) {
  if (first <= SPACE && SPACE <= last) {
    if (first < SPACE) ranges.push([first, SPACE - 1]);
    if (SPACE < last) ranges.push([SPACE + 1, last]);
  } else {
    ranges.push([first, last]);
  }
}

// Classify by binary search over the generated ranges, exactly as the C++ lookup does.
function inRanges(cp) {
  let lo = 0;
  let hi = ranges.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ranges[mid][1] < cp) lo = mid + 1;
    else hi = mid;
  }
  return lo < ranges.length && ranges[lo][0] <= cp;
}

// Self-check against a second reading of the data: the code-point-to-category map and the
// Grapheme_Extend regular expression, neither of which fed the ranges above.
const categoryOf = await load('General_Category/index.mjs');
const graphemeRegex = await load('Binary_Property/Grapheme_Extend/regex.mjs');
const graphemeExact = new RegExp(`^(?:${graphemeRegex.source})$`);
const escapedCategories = new Set(NOT_PRINTABLE.map(([name]) => name));
for (let cp = 0; cp <= MAX_CODE_POINT; ++cp) {
  const category = categoryOf.get(cp);
  if (category === undefined) fail(`no general category for U+${cp.toString(16)}`);
  const expected =
    cp !== SPACE &&
    (escapedCategories.has(category) || graphemeExact.test(String.fromCodePoint(cp)));
  if (inRanges(cp) !== expected) {
    fail(`U+${cp.toString(16)} (${category}) is classified differently by the ranges`);
  }
}
for (const cp of LATER_ADDITIONS) {
  if (!inRanges(cp)) fail(`U+${cp.toString(16)}, unassigned in 14.0, is not escaped`);
}

// The C++ lookup answers ASCII without the table; make sure that shortcut matches the data.
for (let cp = 0; cp < 0x80; ++cp) {
  if (inRanges(cp) !== (cp < 0x20 || cp === 0x7f)) {
    fail(`the ASCII shortcut disagrees with the data at U+${cp.toString(16)}`);
  }
}

const hex = (cp) => `0x${cp.toString(16).toUpperCase().padStart(4, '0')}`;
const PER_LINE = 4;
const rows = [];
for (let i = 0; i < ranges.length; i += PER_LINE) {
  rows.push(
    '    ' +
      ranges
        .slice(i, i + PER_LINE)
        .map(([first, last]) => `{${hex(first)}, ${hex(last)}}`)
        .join(', ') +
      ',',
  );
}

const categoryList = NOT_PRINTABLE.map(([, alias]) => alias).join(', ');
const source = `// Generated by tools/gen_unicode_tables.mjs from ${PACKAGE} ${version}; do not edit.
//
// Code points written as \\u{...} escapes in the quoted form of names: Grapheme_Extend=Yes, or
// general category ${categoryList}; U+0020 SPACE excepted.
// ${ranges.length} ranges, sorted, disjoint and not touching.

#include "output/unicode_tables.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace orvane {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

constexpr CodePointRange kEscapeRanges[] = {
${rows.join('\n')}
};

// The binary search below relies on this order.
constexpr bool ranges_sorted_and_apart() {
  for (std::size_t i = 0; i < std::size(kEscapeRanges); ++i) {
    if (kEscapeRanges[i].first > kEscapeRanges[i].last) return false;
    if (i > 0 && kEscapeRanges[i - 1].last + 1 >= kEscapeRanges[i].first) return false;
  }
  return true;
}
static_assert(ranges_sorted_and_apart());

}  // namespace

bool needs_unicode_escape(char32_t cp) noexcept {
  // Names are mostly ASCII; its only escaped characters are the C0 controls and DEL.
  if (cp < 0x80) return cp < 0x20 || cp == 0x7F;
  const auto* it = std::partition_point(std::begin(kEscapeRanges), std::end(kEscapeRanges),
                                        [cp](const CodePointRange& r) { return r.last < cp; });
  return it != std::end(kEscapeRanges) && it->first <= cp;
}

}  // namespace orvane
`;

writeFileSync(outputPath, source);
console.log(`gen_unicode_tables: wrote ${ranges.length} ranges to ${outputPath}`);
