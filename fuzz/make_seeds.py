#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Usage: fuzz/make_seeds.py [CSV_SPECTRUM_CSVS_DIR]

The seeds are small cases of each link-file, number and quoted-name rule, the boundaries between
them, plus awkward bytes (NUL, ill-formed UTF-8, mixed line ends, deep quoting, stray byte-order
marks). Given the csvs/ folder of the csv-spectrum test corpus, its files are added too, as they
stand and with their header renamed to Source,Dest,Range where they have three columns.
Files named regression-* are findings kept for good and are never touched here; without the
csv-spectrum folder, its seeds (outside-csv-*) are left as they are.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = b"Source,Dest,Range"


def write_corpus(target, seeds, keep=("regression-",)):
    """Replaces the target's seeds, leaving files whose names start with a prefix in `keep`."""
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if not name.startswith(keep):
            os.remove(os.path.join(folder, name))
    for name, data in seeds.items():
        assert len(data) < 4096, name
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def link_files():
    """Link files by name, without the buffer-size byte."""
    rows = lambda *lines: b"\n".join(lines) + b"\n"
    files = {
        "four-hop-network-gateways": rows(HEADER, b"GW,Sat3,100", b"GW,Sat4,400"),
        "position-lf": rows(HEADER, b"A,B,x"),
        "position-crlf": HEADER + b"\r\nA,B,x\r\n",
        "position-bom": b"\xef\xbb\xbf" + rows(HEADER, b"A,B,x"),
        "columns-reordered": rows(b"Range,Dest,Source,Note", b"12.5,B,A,x"),
        "header-lower-case": rows(b"source,Dest,Range", b"A,B,1"),
        "header-leading-space": rows(b" Source,Dest,Range", b"A,B,1"),
        "header-duplicate-source": rows(b"Source,Dest,Range,Source", b"A,B,1,C"),
        "header-duplicate-after-range": rows(b"Source,Range,Source", b"A,x,C", b"A,1,C"),
        "header-empty-names": rows(b",Source,,Dest,Range,", b",A,,B,1,", b",,,,,"),
        "field-counts": rows(HEADER, b"A,B", b"", b"A,B,1,2", b"C,D,3"),
        "quoting": rows(HEADER, b'"A,1",B,3', b'"Sat ""X""",B,2', b'"ab"cd,B,1', b'a"b,B,1',
                        b" A,B,1"),
        "quoted-line-ends": rows(HEADER, b'"a\r\nb","c\nd\re",1', b'"",""""," 2"'),
        "deep-quoting": rows(HEADER, b'""""""""""""""",B,1', b'"""a""b""""c""",""",""",1',
                             b'"x"""y"z""","""",1'),
        "number-errors": rows(HEADER, b"A,B, 1", b"A,B,", b"A,B,1e", b"A,B,e3", b'A,B,"1,5"',
                              b"A,B,0x10", b"A,B,1_000"),
        "numbers": rows(HEADER, b"A,B,1e3", b"A,B,.5", b"A,B,5.", b"A,B,+7", b"A,B,1E-2",
                        b"A,B,INF", b"A,B,Infinity", b"A,B,nan", b"A,B,-NaN", b"A,B,1e400",
                        b"A,B,1e-400", b"A,B,-0"),
        "quote-open-at-end": HEADER + b'\nA,B,"7',
        "quote-at-end": HEADER + b'\nA,B,7"',
        "quote-closed-at-end": HEADER + b'\nA,B,"7"',
        "lone-quote-at-end": HEADER + b'\nA,B,7\n"',
        "no-final-line-end": HEADER + b"\nA,B,1",
        "bom-after-blank-line": b"\n\xef\xbb\xbf" + rows(HEADER, b"A,B,1"),
        "bom-in-field": rows(HEADER, b"\xef\xbb\xbfA,B,1", b"A,\xef\xbb\xbf,1"),
        "bom-only": b"\xef\xbb\xbf",
        "bom-split": b"\xef\xbb" + rows(HEADER, b"A,B,1"),
        "cr-only": HEADER + b"\rA,B,1\rC,D,2",
        "mixed-line-ends": b"\r\n\r" + HEADER + b"\n\r\nA,B,1\r\r\nC,D,2\n\n\rE,F,3",
        "invalid-text-skipped-column": rows(b"Source,Dest,Range,Note", b"A,B,1,\xff"),
        "invalid-text-kinds": rows(HEADER, b"\xc0\xaf,B,1", b"A,\xed\xa0\x80,1",
                                   b"A,B,\xf4\x90\x80\x80", b"ok\xe2\x82,B,1", b"\x80,B,1",
                                   b"\xe2\x82\xac\xf0\x9f\x98,B,1"),
        "header-not-text": rows(b"Sou\xffrce,Dest,Range,X", b"A,B,1,x", b"A,B,y,x"),
        "header-not-text-two-fields": rows(b"\xff,Dest", b"A,B", b"C"),
        "header-not-text-one-field": rows(b"\xfe", b"A", b"A,B"),
        "nul-bytes": rows(HEADER, b"A\x00,B,1", b"\x00\x00\x00", b"A,B,1\x00"),
        "commas-only": rows(b",,", b",,", b",", b",,,"),
        "blank-lines-only": b"\n\r\n\r\r\n\n",
        "header-only": HEADER,
        "empty": b"",
        "spaces-row": rows(HEADER, b"   "),
        "long-fields": rows(HEADER, b"S" * 300 + b"," + b'"' + b'D""' * 100 + b'",1.' + b"5" * 60),
        "multibyte-names": rows(HEADER, ("é" * 40).encode() + b",B,1",
                                ("😀x" * 30).encode() + b"," + ("\u2028" * 20).encode() + b",2"),
    }
    return files


def csv_spectrum_files(folder):
    files = {}
    if not folder:
        return files
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        stem = "outside-csv-" + name.rsplit(".", 1)[0].replace("_", "-")
        files[stem] = data
        if data.startswith(b"a,b,c"):
            files[stem + "-renamed"] = HEADER + data[len(b"a,b,c"):]
    return files


def link_file_reader_seeds(csv_spectrum):
    # The first byte picks the reader's buffer size: byte b below 0xF0 gives 1 + (b & 31).
    sizes = [b"\x00", b"\x01", b"\x02", b"\x04", b"\x06", b"\x0f", b"\xf0", b"\xf7"]
    seeds = {}
    files = dict(link_files(), **csv_spectrum_files(csv_spectrum))
    for i, (name, data) in enumerate(files.items()):
        seeds[name] = sizes[i % len(sizes)] + data
    # The most boundary-heavy files again with the smallest buffer.
    for name in ("quoting", "position-crlf", "mixed-line-ends", "multibyte-names"):
        seeds[name + "-buffer-1"] = b"\x00" + files[name]
    return seeds


def range_number_seeds():
    texts = [
        # Accepted forms: exponents, bare points, signs, special words in any case.
        "1e3", ".5", "5.", "+7", "1E-2", "INF", "Infinity", "nan", "-NaN", "iNfInItY", "+inf",
        "-0", "0.0e0", "1e400", "1e-400", "-1e400",
        # Rounding: ties to even, the ends of the range, subnormals.
        "9007199254740993", "9007199254740995", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.797693134862315807937289714053e308",
        "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
        "2.2250738585072011e-308", "0.1", "123456789012345678901234567890",
        # Exponent digits past the value 65536 stop counting.
        "1e65535", "1e65536", "1e655359", "1e6553599999", "0e99999999", "1e-99999999",
        "1e000000000000000000000001", "0.000000000000000000000000001e65540",
        # Refused.
        "", " 1", "1 ", "1e", "e3", "1,5", "0x10", "1_000", ".", "+", "-", "+-1", "1e+",
        "1e+-1", "1.2.3", "infinit", "nana", "in", "0x1p3", "1d", "1f", "١", "1\x00", "inf\x00",
        "infinityx",
    ]
    seeds = {"number-%02d" % i: t.encode() for i, t in enumerate(texts)}
    # Exactly half the smallest subnormal, 2^-1075, rounds to zero (ties to even); a trace more
    # rounds up to it. 2^-1075 = 5^1075 / 10^1075, written out in full.
    digits = str(5 ** 1075)
    half = "0." + "0" * (1075 - len(digits)) + digits
    seeds["number-half-subnormal"] = half.encode()
    seeds["number-half-subnormal-and-more"] = (half + "0000001").encode()
    seeds["number-many-digits"] = ("0." + "0" * 400 + "1" + "9" * 900 + "e420").encode()
    return seeds


def quoted_form_seeds():
    names = [
        "User1", "", 'Sat "A"\t1', "O'Neil", "\x00", "\x7f", "\x1b", "\u00a0", "\u00ad",
        "\u200b", "\ufeff", "\u00e9", "e\u0301", "\U0001f600", "\u2028\u2029", "\u200c",
        "\uff9e", "a\\b", "\r\n", "\ue000", "\U0010ffff", "\U000e0001", "\u0378", "\u0085",
        "\u0483", " lead and trail ", "한국어 名前", "\ufffe\uffff", "\U0001fffe",
        "x\u0300\u0301\u0302\u20d0",
    ]
    seeds = {"name-%02d" % i: n.encode() for i, n in enumerate(names)}
    seeds["name-mixed-long"] = ("Sat-\u00e9\t\"\\\u200b\U0001f600 " * 40).encode()
    seeds["name-not-utf8"] = b"\xff\xfe"
    return seeds


def program_input(*parts):
    """Start, goal, then the link files; as many parts as the program gets arguments."""
    return b"\n~~~\n".join(p if isinstance(p, bytes) else p.encode() for p in parts)


def whole_program_seeds():
    h = "Source,Dest,Range\n"
    net_gw = h + "GW,Sat3,100\nGW,Sat4,400\n"
    net_sats = h + "Sat3,Sat4,100\nSat5,Sat3,50\nSat5,Sat4,300\n"
    net_users = h + "User,Sat5,10\n"
    seeds = {
        "four-hop-network": program_input("User", "GW", net_gw, net_sats, net_users),
        "four-hop-network-crlf": program_input(
            "User", "GW", *(f.replace("\n", "\r\n") for f in (net_gw, net_sats,
                                                              net_users))),
        "four-hop-network-bom": program_input("User", "GW", "\ufeff" + net_gw,
                                            "\ufeff" + net_sats, net_users),
        "route-of-three": program_input("User1", "GW", h + "GW,Sat4,10\nGW,Sat4,10\n", h,
                                        h + "User1,Sat4,5\n"),
        "start-is-goal": program_input("User", "User", net_gw, net_sats, net_users),
        "start-missing": program_input("Nobody", "GW", net_gw, net_sats, net_users),
        "goal-missing": program_input("User", "Nowhere", net_gw, net_sats, net_users),
        "goal-unreachable": program_input("GW", "User", net_gw, net_sats, net_users),
        "links-written-once": program_input("User", "GW", h,
                                            h + "User,Sat1,10\nSat1,Sat2,50\nSat2,GW,100\n", h),
        "gateway-file-absent": program_input("User", "GW", "<absent>", net_sats, net_users),
        "user-file-absent": program_input("User", "GW", "Source\n\xff", "x", "<absent>"),
        "four-arguments": program_input("User", "GW", net_gw, net_sats),
        "six-arguments": program_input("User", "GW", net_gw, net_sats, net_users, "x"),
        "no-arguments-but-one": b"",
        "start-not-utf8": program_input(b"Us\xffer", "GW", net_gw, net_sats, net_users),
        "gateway-file-bad": program_input("User", "GW", h + "GW,Sat3\n", net_sats, net_users),
        "sat-file-bad-after-three-rows": program_input(
            "User", "GW", net_gw, net_sats + "A,B,1,2\n", net_users),
        "user-file-bad-number": program_input("User", "GW", net_gw, net_sats,
                                              h + "User,Sat5, 10\n"),
        "falling-cycle": program_input("S", "G", h + "G,B,1\nG,B,1\n", h + "A,B,-1\nB,A,-1\n",
                                       h + "S,A,1\nS,A,1\n"),
        "nan-hop": program_input("S", "G", h + "G,A,1\nG,A,1\nG,B,100\n",
                                 h, h + "S,A,nan\nS,B,5\n"),
        "queue-discipline": program_input(
            "S", "G", h + "G,X,1\nG,B,1\nG,C,1\n", h,
            h + "A,x,1\nB,x,1\nC,x,1\nD,x,1\nS,A,1\nS,B,1\nS,C,1\nS,D,1\n"),
        "names-to-escape": program_input(
            'U "1"\t', "G\u0301", h + '"G\u0301",S\\at,1\n"G\u0301",S\\at,1\n', h,
            h + '"U ""1""\t","S\\at",2\n'),
        "quoted-newline-names": program_input("a\nb", "c", h + 'c,"x\r\ny",1\nc,"x\r\ny",1\n', h,
                                              h + '"a\nb","x\r\ny",1\n'),
        "empty-names": program_input("", "", h + ",,1\n", h, h),
        "empty-name-route": program_input("", "G", h + 'G,"",3\nG,"",3\n', h, h),
        "self-hop": program_input("A", "A", h, h + "A,A,10\n", h),
        "infinite-and-negative-zero": program_input(
            "U", "G", h + "G,S1,1\nG,S1,inf\nG,S2,-0\n", h + "S1,S2,1e308\nS2,S1,-0\n",
            h + "U,S1,-0\nU,S2,1e308\n"),
        "header-not-text": program_input("A", "C", "\xff,x,y\nC,B,1\nC,B,2\n", h, h + "A,B,1\n"),
        "nul-in-name": program_input(b"User\x00tail", "GW", net_gw, net_sats, net_users),
        "falling-cycle-minus-infinity": program_input("S", "G", h, h + "S,A,1\nS,A,1\nA,A,-inf\n", h),
        # An exact sum of zero that rounding makes fall.
        "falling-cycle-rounded": program_input(
            "S", "G", h, h + "Ax,Bx,0\nS,Ax,0.5\nAx,Bx,-520.812\nBx,Ax,520.812\n", h),
        "negative-grid": program_input("0/0x", "5/5x", h, negative_grid(6), h),
        "negative-late-path": program_input("S", "G", h, negative_late_path(30), h),
    }
    return seeds


def negative_grid(side):
    """Links both ways between grid neighbours, most rightward ones negative: no cycle falls."""
    rows = []
    for r in range(side):
        for c in range(side):
            rows.append(f"{r}/{c}x,{r}/{c}x,0")
    for r in range(side):
        for c in range(side):
            cost = 10 + (r * 7 + c * 3) % 11
            if c + 1 < side:
                rows.append(f"{r}/{c}x,{r}/{c + 1}x,{-5 if (r + c) % 5 else cost}")
                rows.append(f"{r}/{c + 1}x,{r}/{c}x,{cost}")
            if r + 1 < side:
                rows.append(f"{r}/{c}x,{r + 1}/{c}x,{cost}")
                rows.append(f"{r + 1}/{c}x,{r}/{c}x,{cost}")
    return "Source,Dest,Range\n" + "\n".join(rows) + "\n"


def negative_late_path(length):
    """A path reached cheaply, then lowered node by node through one late negative hop."""
    names = [f"v{i}x" for i in range(length + 1)] + ["S", "Bx", "G"]
    rows = [f"{n},{n},0" for n in names]
    rows += ["S,v0x,1", "S,Bx,100", "Bx,v0x,-1000"]
    rows += [f"v{i}x,v{i + 1}x,0.001" for i in range(length)]
    rows.append(f"v{length}x,G,1000")
    return "Source,Dest,Range\n" + "\n".join(rows) + "\n"


def main():
    csv_spectrum = sys.argv[1] if len(sys.argv) > 1 else None
    # Without the csv-spectrum folder its seeds stay as they are.
    keep = ("regression-",) if csv_spectrum else ("regression-", "outside-csv-")
    write_corpus("link_file_reader", link_file_reader_seeds(csv_spectrum), keep)
    write_corpus("range_number", range_number_seeds())
    write_corpus("quoted_form", quoted_form_seeds())
    write_corpus("whole_program", whole_program_seeds())


if __name__ == "__main__":
    main()
