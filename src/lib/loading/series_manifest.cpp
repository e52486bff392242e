/*
 * Reads a CSV manifest that lists snapshots by time, writes the kind that lists images, and words
 * the errors of both. read_series_manifest opens the file and gives it to ManifestReader, which
 * first walks the header to decide between link files and images, then checks and adds the rows in
 * order, stopping at the first error. The header's column positions, found once, steer how every
 * later row is picked apart. Writing goes through a temporary file that is renamed over the target
 * once complete.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>

#include "common/os_io.h"
#include "loading/csv/row_splitter.h"
#include "orvane/result_format.h"
#include "orvane/series.h"
#include "orvane/text.h"

namespace orvane {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 16;
// Limits only the names kept for messages: a column past this many is still counted and matched,
// but an error about it carries no name.
constexpr std::size_t kNamedColumns = 256;

// The columns a header may name, in the order a header that lacks several reports them.
enum Column : std::size_t { kTime, kGateway, kSatellite, kUser, kImage, kColumnCount };
// Indexed by Column, so the two lists must keep the same order.
constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "Time", "GatewayFile", "SatelliteFile", "UserFile", "Image"};
// The largest size_t, which no field index reaches, so a column absent from the header never
// matches a field in RowWalk::take.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The header's fields one at a time: the first names kept for diagnostics, and where each
// column stands, so that a header of any width costs bounded memory.
struct HeaderWalk final : csv::FieldSink {
  std::vector<Excerpt> names;
  std::array<std::size_t, kColumnCount> at;
  // Holds a Column value, an index into kColumnNames, not a position in the header. For
  // Time,Image,Time it becomes kTime, while at[kTime] stays 0, the first place.
  std::optional<std::size_t> duplicate;  // the first column named twice
  std::size_t count = 0;

  HeaderWalk() { at.fill(kNone); }
  void take(std::size_t index, csv::FieldSpan, std::string_view text) override {
    count = index + 1;
    if (index < kNamedColumns) names.push_back(Excerpt::of(text));
    for (std::size_t c = 0; c < kColumnCount; ++c) {
      if (text != kColumnNames[c]) continue;
      if (at[c] == kNone) {
        at[c] = index;
      } else if (!duplicate) {
        duplicate = c;
      }
    }
  }
};

// A data row's fields: those of the wanted columns copied, the first that is not UTF-8 noted.
struct RowWalk final : csv::FieldSink {
  struct Invalid {
    std::size_t index;
    // Length in bytes of the part of the field before its first bad byte.
    std::size_t valid;
    Excerpt text;
  };
  // Points at the header's positions; it must be set before the first take(), and the HeaderWalk
  // must outlive this walk.
  const std::array<std::size_t, kColumnCount>* at = nullptr;
  std::array<std::string, kColumnCount> fields;
  std::optional<Invalid> invalid;
  std::size_t count = 0;

  // Leaves `fields` alone, so after a short row they may still hold text of an earlier one. The
  // reader therefore compares `count` with the header's width before it uses any field.
  void reset() {
    invalid.reset();
    count = 0;
  }
  void take(std::size_t index, csv::FieldSpan, std::string_view text) override {
    count = index + 1;
    // Every field is checked, wanted or not, until one fails; later bad fields in the same row are
    // not recorded.
    if (!invalid) {
      const std::size_t valid = utf8_valid_prefix(text);
      if (valid != text.size()) invalid = Invalid{index, valid, Excerpt::of(text)};
    }
    for (std::size_t c = 0; c < kColumnCount; ++c)
      if ((*at)[c] == index) fields[c].assign(text);
  }
};

// `count` keeps the header's full width while the names are cut to kListed; append_header tells
// from the difference that some were left out.
HeaderColumns header_columns(const HeaderWalk& walk, std::uint64_t line) {
  HeaderColumns header{line, walk.count, {}};
  const std::size_t listed = std::min(walk.names.size(), HeaderColumns::kListed);
  header.names.assign(walk.names.begin(), walk.names.begin() + static_cast<std::ptrdiff_t>(listed));
  return header;
}

// The length of the JSON number at the start of `text`, or 0 if none starts there.
std::size_t json_number_length(std::string_view text) noexcept {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i;
    return i - from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  // A leading zero stands alone: "01" gives length 1, which the caller sees is shorter than the
  // text and rejects.
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return 0;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    // A point or an exponent mark without digits makes the whole number fail, so "1." and "1e"
    // give 0, not the length of the valid "1".
    if (digits() == 0) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i;
}

// The folder part of `path` with its slash ("dir/"), or empty for a bare name.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string resolve(const std::string& folder, const std::string& file) {
  // Relative names are taken from the manifest's folder, not the working directory: "a.csv" listed
  // in "data/s.csv" becomes "data/a.csv". An empty name stays empty, since joining it would name
  // the folder itself.
  if (file.empty() || file.front() == '/') return file;
  return folder + file;
}

// Good for one read(): the splitter moves forward through the file, the header first and then the
// rows, and does not go back.
class ManifestReader {
 public:
  ManifestReader(int fd, std::string path)
      : path_(std::move(path)), splitter_(fd, kBufferSize, true) {}

  Expected<SeriesManifest, SeriesError> read() {
    // Must come before the header is split, or the mark's bytes would become part of the first
    // column's name and "Time" would not match.
    if (!splitter_.skip_byte_order_mark()) return fail_read();
    HeaderWalk header;
    // Offset, line and record number, as for the rows below; the header is record 0 and the first
    // row after it record 1.
    const RowPosition header_position{0, 1, 0};
    switch (splitter_.next(true, header)) {
      case csv::RowSplitter::Scan::Failed:
        return fail_read();
      case csv::RowSplitter::Scan::Row:
        break;
      default:  // an empty file: a header of no column
        return unexpected(SeriesError::neither_kind(path_, header_columns(header, 1)));
    }
    const std::uint64_t header_line = splitter_.first_line();
    SeriesManifest manifest;
    manifest.path = path_;
    if (auto kind = plan(header, header_position, header_line); !kind) {
      return unexpected(std::move(kind.error()));
    } else {
      manifest.kind = *kind;
    }
    std::uint64_t records = 1;
    const std::string folder = folder_of(path_);
    RowWalk row;
    row.at = &header.at;
    for (;;) {
      // Taken before next() so that it gives the start of the row about to be read; afterwards the
      // splitter already stands at the following one.
      const RowPosition position{splitter_.next_offset(), splitter_.next_line(), records};
      row.reset();
      const csv::RowSplitter::Scan scan = splitter_.next(true, row);
      if (scan == csv::RowSplitter::Scan::Failed) return fail_read();
      // Neither a failure nor a row, so the input has ended.
      if (scan != csv::RowSplitter::Scan::Row) break;
      ++records;
      // This check comes first because the later ones rely on it: once the widths agree, each
      // column the header names has been filled from this row, with nothing left over from the one
      // before.
      if (row.count != header.count) {
        return unexpected(SeriesError::reader(
            path_, ReaderError::field_count_mismatch(position, header.count, row.count)));
      }
      if (row.invalid) {
        std::optional<Excerpt> column;
        // Stays empty for a column beyond the kNamedColumns names that were kept.
        if (row.invalid->index < header.names.size()) column = header.names[row.invalid->index];
        return unexpected(SeriesError::reader(
            path_, ReaderError::invalid_text(position, row.invalid->index, row.invalid->valid,
                                             std::move(column), std::move(row.invalid->text))));
      }
      Expected<void, SeriesError> added = add_row(manifest, row, header.at, position, folder);
      if (!added) return unexpected(std::move(added.error()));
    }
    // A manifest that is returned therefore has at least one row, which callers may rely on.
    if (manifest.rows.empty()) return unexpected(SeriesError::no_snapshots(path_));
    return manifest;
  }

 private:
  Unexpected<SeriesError> fail_read() {
    return unexpected(
        SeriesError::reader(path_, ReaderError::read_failure(splitter_.buffer().failure())));
  }

  // The kind the header names, or why it names none.
  Expected<SeriesKind, SeriesError> plan(const HeaderWalk& header, RowPosition at,
                                         std::uint64_t line) {
    // Any single link column settles on link files, and the missing ones are reported below:
    // Time,UserFile fails for want of GatewayFile, not as an unknown kind. Time alone names no
    // kind, since both kinds need it.
    const auto has = [&](Column c) { return header.at[c] != kNone; };
    const bool links = has(kGateway) || has(kSatellite) || has(kUser);
    if (links && has(kImage))
      return unexpected(SeriesError::mixed_kinds(path_, header_columns(header, line)));
    if (!links && !has(kImage))
      return unexpected(SeriesError::neither_kind(path_, header_columns(header, line)));
    const SeriesKind kind = links ? SeriesKind::LinkFiles : SeriesKind::Images;
    const auto column_error = [&](std::string message) {
      return unexpected(SeriesError::reader(
          path_, ReaderError::column_error(at, std::move(message), header_columns(header, line))));
    };
    // Checked after the kind, so a header that mixes kinds and also repeats a column is reported
    // as mixed.
    if (header.duplicate)
      return column_error(duplicate_field_message(kColumnNames[*header.duplicate]));
    static constexpr Column kLinkColumns[] = {kTime, kGateway, kSatellite, kUser};
    static constexpr Column kImageColumns[] = {kTime, kImage};
    const std::span<const Column> wanted =
        links ? std::span<const Column>(kLinkColumns) : std::span<const Column>(kImageColumns);
    // Reports the first wanted column that is missing, in enum order. Columns the manifest does
    // not know are let through.
    for (const Column c : wanted)
      if (!has(c)) return column_error(missing_field_message(kColumnNames[c]));
    return kind;
  }

  Expected<void, SeriesError> add_row(SeriesManifest& manifest, RowWalk& row,
                                      const std::array<std::size_t, kColumnCount>& at,
                                      RowPosition position, const std::string& folder) {
    SeriesRow added;
    added.position = position;
    // Moves the text out of the row walk, which assigns that field afresh for the next row. `text`
    // refers to the moved copy, so it must not be used once `added` is pushed.
    added.time_text = std::move(row.fields[kTime]);
    const std::string& text = added.time_text;
    // The JSON syntax is checked first because from_chars alone also takes "inf", "nan", "01" and
    // ".5".
    if (text.empty() || json_number_length(text) != text.size()) {
      return unexpected(
          SeriesError::bad_time(path_, position, at[kTime], Excerpt::of(text), false));
    }
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), added.time);
    // The syntax is already known to be good here, so what is left is a value outside the range of
    // double, such as 1e999; the final `true` marks that case.
    if (failed != std::errc() || end != text.data() + text.size() || !std::isfinite(added.time)) {
      return unexpected(SeriesError::bad_time(path_, position, at[kTime], Excerpt::of(text), true));
    }
    // The times are compared as doubles, so "1" followed by "1.0" counts as a repeat. The last
    // argument below separates a repeated time from an earlier one, and the first row has nothing
    // to be compared with.
    if (!manifest.rows.empty() && !(added.time > manifest.rows.back().time)) {
      const SeriesRow& before = manifest.rows.back();
      return unexpected(SeriesError::time_not_after(
          path_, position, at[kTime], Excerpt::of(text), Excerpt::of(before.time_text),
          before.position.line, added.time == before.time));
    }
    // Stores the resolved name, then requires that it exists and is not a directory. The file is
    // not opened, so its permissions and contents are not examined here.
    const auto file = [&](Column c, std::string& into) -> Expected<void, SeriesError> {
      into = resolve(folder, row.fields[c]);
      struct stat info {};
      int error = 0;
      if (stat_path(into, info) != 0) {
        // An empty name is always given as ENOENT, whatever errno holds.
        error = into.empty() ? ENOENT : errno;
      } else if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
      }
      if (error == 0) return {};
      return unexpected(
          SeriesError::missing_file(path_, position, at[c], kColumnNames[c], into, OsError{error}));
    };
    // Named arrays, not initializer lists chosen by ?:, whose backing would end with the
    // expression.
    const std::pair<Column, std::string*> link_files[] = {{kGateway, &added.links.gateway_file},
                                                          {kSatellite, &added.links.satellite_file},
                                                          {kUser, &added.links.user_file}};
    const std::pair<Column, std::string*> image_file[] = {{kImage, &added.image}};
    const std::span<const std::pair<Column, std::string*>> files =
        manifest.kind == SeriesKind::LinkFiles
            ? std::span<const std::pair<Column, std::string*>>(link_files)
            : std::span<const std::pair<Column, std::string*>>(image_file);
    // Stops at the first file that fails. The row is added only after all its files pass, so
    // manifest.rows never holds a half-checked row, and the time comparison above can trust its
    // last entry.
    for (const auto& [c, into] : files)
      if (auto found = file(c, *into); !found) return found;
    manifest.rows.push_back(std::move(added));
    return {};
  }

  std::string path_;
  csv::RowSplitter splitter_;
};

void append_header(std::string& out, const HeaderColumns& header) {
  out += "; its " + std::to_string(header.count) +
         (header.count == 1 ? " column is " : " columns are ");
  for (std::size_t i = 0; i < header.names.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted_form(out, header.names[i].head);
    if (header.names[i].cut()) out += "...";
  }
  // Fewer names than columns means the list was cut, and the message shows it.
  if (header.count > header.names.size()) out += ", ...";
}

// `column 1 "Time" ... "text"`.
void append_field(std::string& out, std::uint64_t field, std::string_view column) {
  // Fields count from 0 in the errors and from 1 in the text.
  out += "column " + std::to_string(field + 1) + " \"";
  out += column;
  out += '"';
}

void append_excerpt(std::string& out, const Excerpt& excerpt) {
  append_quoted_form(out, excerpt.head);
  if (excerpt.cut()) out += "... (" + std::to_string(excerpt.size) + " bytes)";
}

}  // namespace

// Tries the alternatives of the detail in turn, each branch returning its own message.
// WriteFailure is what remains at the end, fetched with std::get, which throws for any other
// alternative: a new kind of error needs its own branch before that point.
std::string describe(const SeriesError& error) {
  std::string text = "Error Parsing Series Manifest.: ";
  const std::string& path = error.path();
  const SeriesError::Detail& detail = error.detail();
  if (const auto* open = std::get_if<SeriesError::OpenFailure>(&detail)) {
    text += "cannot open the series manifest ";
    append_quoted_form(text, path);
    return text + ": " + describe(open->os_error);
  }
  if (const auto* reader = std::get_if<SeriesError::Reader>(&detail))
    return text + describe(reader->error, path);
  if (const auto* kind = std::get_if<SeriesError::HeaderKind>(&detail)) {
    // The place is given with an empty position, so the header's line is spelled out in the
    // message.
    text += "decoding error in " + describe_place(path, RowPosition{}) + ": the header on line " +
            std::to_string(kind->header.line) +
            (kind->mixed ? " mixes the columns of a manifest of link files and of images"
                         : " names neither the columns Time,GatewayFile,SatelliteFile,UserFile "
                           "nor Time,Image");
    append_header(text, kind->header);
    return text;
  }
  if (std::holds_alternative<SeriesError::NoSnapshots>(detail)) {
    text += "no snapshot in ";
    append_quoted_form(text, path);
    return text + ": the header has no row after it";
  }
  if (const auto* time = std::get_if<SeriesError::BadTime>(&detail)) {
    text += "decoding error in " + describe_place(path, time->position) + ": ";
    append_field(text, time->field, "Time");
    text += time->out_of_range ? " is a number no double holds: "
                               : " is not a decimal number of seconds: ";
    append_excerpt(text, time->text);
    return text;
  }
  if (const auto* order = std::get_if<SeriesError::TimeNotAfter>(&detail)) {
    text += "time out of order in " + describe_place(path, order->position) + ": ";
    append_field(text, order->field, "Time");
    text += ' ';
    append_excerpt(text, order->text);
    text += order->repeated ? " repeats the time " : " is before the time ";
    append_excerpt(text, order->previous);
    text += " of the row on line " + std::to_string(order->previous_line) +
            "; times must increase strictly down the rows";
    return text;
  }
  if (const auto* missing = std::get_if<SeriesError::MissingFile>(&detail)) {
    text += "missing file in " + describe_place(path, missing->position) + ": ";
    append_field(text, missing->field, missing->column);
    text += " names ";
    append_quoted_form(text, missing->file);
    return text + ": " + describe(missing->os_error);
  }
  const auto& write = std::get<SeriesError::WriteFailure>(detail);
  // Assigns rather than appends, dropping the parsing prefix, since nothing was being parsed.
  text = "cannot write the series manifest ";
  append_quoted_form(text, path);
  switch (write.step) {
    case SeriesError::Step::Create:
      text += ": creating the temporary file beside it: ";
      break;
    case SeriesError::Step::Write:
      text += ": writing the temporary file: ";
      break;
    case SeriesError::Step::Rename:
      text += ": renaming the temporary file to its name: ";
      break;
    case SeriesError::Step::NotRegularFile:
      // Returns at once, leaving out the system error: the sentence already says why the file was
      // refused.
      return text +
             ": it exists and is not a regular file (a device, FIFO, directory or "
             "symbolic link is never replaced)";
  }
  return text + describe(write.os_error);
}

Expected<SeriesManifest, SeriesError> read_series_manifest(const std::string& path) {
  const int fd = open_path(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(SeriesError::open_failure(path, OsError{errno}));
  struct stat info {};
  // Opening a directory for reading can succeed and only the first read would fail; testing here
  // reports it as a failure to open.
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return unexpected(SeriesError::open_failure(path, OsError{EISDIR}));
  }
  return ManifestReader(fd, path).read();
}

// Builds the whole text in memory, then puts it in place through a temporary file. Times are
// written exactly as given, without quoting or checking, so for read_series_manifest to accept the
// result they must be JSON numbers that increase strictly. With no rows only the header is
// written, which the reader refuses as having no snapshot.
Expected<void, SeriesError> write_image_manifest(const std::string& path,
                                                 std::span<const SeriesImageEntry> rows) {
  std::string bytes = "Time,Image\n";
  for (const SeriesImageEntry& row : rows) {
    bytes += row.time_text;
    bytes += ',';
    append_csv_field(bytes, row.image, true);
    bytes += '\n';
  }
  const auto fail = [&](SeriesError::Step step, int code) {
    return unexpected(SeriesError::write_failure(path, step, OsError{code}));
  };
  // c_str() ends at the first NUL, so the system calls would act on a shorter path than the one
  // given.
  if (path.find('\0') != std::string::npos) return fail(SeriesError::Step::Create, EINVAL);
  struct stat info {};
  // lstat looks at a symbolic link itself, not its target; the rename would replace the link. When
  // lstat fails, as for a name not yet in use, the write goes ahead.
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    return fail(SeriesError::Step::NotRegularFile, EEXIST);

  // The signals that end a program are held back while the temporary file has a name, so that
  // none ends it between creating and renaming and leaves the file behind.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
    sigaddset(&ending, signal);
  // From here to the restoring call there must be no early return, or the thread would keep these
  // signals blocked. Failures are therefore carried in `failure` and `step`.
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  // Kept in the target's folder because rename cannot cross file systems. mkostemp replaces the
  // X's in place, so the string then holds the real name for rename and unlink.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  int failure = 0;
  SeriesError::Step step = SeriesError::Step::Create;
  if (fd < 0) {
    failure = errno;
  } else {
    std::size_t done = 0;
    while (done < bytes.size() && failure == 0) {
      // One call may take only part of the bytes; `done` moves on by what was written and the loop
      // offers the rest.
      const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        // A write of zero bytes sets no errno, so EIO stands in for it and the loop ends instead
        // of spinning.
        failure = wrote < 0 ? errno : EIO;
        step = SeriesError::Step::Write;
      } else {
        done += static_cast<std::size_t>(wrote);
      }
    }
    // Readable as a file of the user's umask would be, not mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A umask of 022 gives 0644. The mask can be read only by setting it, hence the pair of calls
    // above. The result is ignored: if the change fails, the file is still written, with narrower
    // permissions.
    if (failure == 0) static_cast<void>(::fchmod(fd, 0666 & ~mask));
    // The data must reach the disk before the rename, or a crash could leave the final name on a
    // file with missing contents.
    if (failure == 0 && ::fsync(fd) != 0) {
      failure = errno;
      step = SeriesError::Step::Write;
    }
    // Closes after a failure too, but its own error counts only when nothing failed earlier, so
    // the first cause is the one reported.
    if (::close(fd) != 0 && failure == 0) {
      failure = errno;
      step = SeriesError::Step::Write;
    }
    // The rename swaps the new file in as one step: whoever opens the path finds either the old
    // contents or the complete new ones.
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
      failure = errno;
      step = SeriesError::Step::Rename;
    }
    // The cause is already saved in `failure`, so unlink may overwrite errno. The target itself
    // has not been touched.
    if (failure != 0) ::unlink(temporary.c_str());
  }
  // Comes after the rename or unlink, so a signal held back until now finds no temporary file left
  // to clean up.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (failure != 0) return fail(step, failure);
  return {};
}

}  // namespace orvane
