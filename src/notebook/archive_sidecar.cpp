/*
 * Packs named byte strings into a gzip-compressed tar archive and reads such an archive back under
 * limits on entry count and decompressed size. Writing builds a 512-byte header per entry and
 * sends header, data and padding through `Deflater`. Reading runs the other way: `TarReader` pulls
 * blocks from `Inflater`, which pulls compressed bytes from a `ByteSource`, so both limits take
 * effect while the data streams in. Failures while writing are reported as `archive_io`; those
 * while reading, a failed source read included, are reported as `corrupt`.
 */
#include "notebook/archive_sidecar.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>

#include "base/utf8.hpp"
#include "notebook/archive_errors.hpp"

namespace quillstow::node_archive {

namespace {

constexpr std::size_t kBlock = 512;
using Block = std::array<unsigned char, kBlock>;

// ---------------------------------------------------------------------------------------------
// Writing

std::string zlib_text(int code, const z_stream& z) {
  return z.msg != nullptr ? std::string(z.msg) : std::string(zError(code));
}

// Deflate into a growing string through a fixed output buffer.
class Deflater {
 public:
  Deflater() {
    // Zeroed allocator fields make zlib use its default allocator.
    std::memset(&z_, 0, sizeof z_);
    std::memset(&header_, 0, sizeof header_);
    // windowBits 16 + 15 selects the gzip wrapper; the header record fixes every header
    // field (no name, no comment, time 0, OS 255) instead of the build's OS code.
    init_ = deflateInit2(&z_, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (init_ == Z_OK) {
      header_.os = 255;
      // zlib keeps a pointer to `header_` and reads it when the header is written, so the record
      // must be a member that lives as long as the stream. This is also why the class cannot be
      // copied.
      init_ = deflateSetHeader(&z_, &header_);
    }
  }
  ~Deflater() {
    if (init_ == Z_OK) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  std::expected<void, std::string> ready() const {
    if (init_ != Z_OK) return std::unexpected(zlib_text(init_, z_));
    return {};
  }
  std::expected<void, std::string> write(std::string_view bytes) { return pump(bytes, Z_NO_FLUSH); }
  // Call once, after the last `write`: it ends the gzip member and moves the collected output out.
  std::expected<std::string, std::string> finish() {
    if (auto r = pump({}, Z_FINISH); !r) return std::unexpected(r.error());
    return std::move(out_);
  }

 private:
  // Feeds `bytes` to deflate and appends whatever comes out, going round again as long as the
  // output buffer may have been too small.
  std::expected<void, std::string> pump(std::string_view bytes, int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
      std::array<unsigned char, kGzipBufferSize> buf;
      z_.next_out = buf.data();
      z_.avail_out = static_cast<uInt>(buf.size());
      const int rc = deflate(&z_, flush);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return std::unexpected(zlib_text(rc, z_));
      out_.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z_.avail_out);
      // Without a flush, the call is done once the input is used up and room is left in the
      // buffer; a full buffer may mean more output is waiting. When finishing, only Z_STREAM_END
      // counts. An empty write, such as zero padding, also ends here even if deflate reports
      // Z_BUF_ERROR.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return {};
      // No progress although there was output room: another round would repeat the same result
      // forever.
      if (rc == Z_BUF_ERROR && z_.avail_out != 0) return std::unexpected(zlib_text(rc, z_));
    }
  }

  z_stream z_;
  gz_header header_;
  int init_;
  std::string out_;
};

// `value` as `width - 1` octal digits with leading zeros and a NUL, or in the GNU base-256
// form when it does not fit.
void put_number(unsigned char* field, std::size_t width, std::uint64_t value) {
  // A 12-byte field has 11 octal digits, or 33 bits, so sizes below 8 GiB (8589934592) stay octal.
  // Size 10 becomes "00000000012".
  const unsigned bits = static_cast<unsigned>(3 * (width - 1));
  if (bits >= 64 || value < (std::uint64_t{1} << bits)) {
    for (std::size_t i = width - 1; i-- > 0;) {
      field[i] = static_cast<unsigned char>('0' + (value & 7));
      value >>= 3;
    }
    field[width - 1] = 0;
    return;
  }
  std::memset(field, 0, width);
  // Fills big-endian from the last byte and leaves byte 0 for the marker bit.
  for (std::size_t i = width; i-- > 1 && value != 0;) {
    field[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
  field[0] |= 0x80;
}

std::uint32_t header_sum(const Block& b) {
  std::uint32_t sum = 0;
  // The checksum field, bytes 148 to 155, counts as eight spaces, so the sum is the same before
  // and after it is filled in. Writer and reader can thus share this function.
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : b[i];
  return sum;
}

// Builds the header of a regular file. Mode 0644 and zero owner, group and time are constants, so
// the header depends only on path and size. The path must be at most 100 bytes, or the copy would
// run into the mode field; `write_tar_gz` checks that first.
Block regular_header(std::string_view path, std::uint64_t size) {
  Block b{};
  std::memcpy(b.data(), path.data(), path.size());
  std::memcpy(b.data() + 100, "0000644", 8);
  std::memcpy(b.data() + 108, "0000000", 8);
  std::memcpy(b.data() + 116, "0000000", 8);
  put_number(b.data() + 124, 12, size);
  std::memcpy(b.data() + 136, "00000000000", 12);
  b[156] = '0';
  // Together with the next line this is the GNU magic, "ustar", two spaces and a NUL, which
  // `header_path` tells apart from the POSIX one.
  std::memcpy(b.data() + 257, "ustar ", 6);
  std::memcpy(b.data() + 263, " ", 2);
  // Must come last, since it sums the other fields.
  put_number(b.data() + 148, 8, header_sum(b));
  return b;
}

std::string_view as_view(const Block& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// ---------------------------------------------------------------------------------------------
// Reading

// Why a pull from the decompressor failed: the stream is broken, or it grew past the limit.
struct PullError {
  bool over_limit = false;
  std::string text;
};

// Decompresses one gzip member, pulled by the tar reader. zlib checks the header, the
// deflate data, the CRC-32 and the length; bytes after the member are not read.
class Inflater {
 public:
  Inflater(ByteSource& in, std::uint64_t limit) : in_(in), limit_(limit) {
    std::memset(&z_, 0, sizeof z_);
    // 16 added to the window bits accepts only the gzip wrapper, not bare zlib or raw deflate
    // data.
    init_ = inflateInit2(&z_, 16 + MAX_WBITS);
  }
  ~Inflater() {
    if (init_ == Z_OK) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Fills `out` completely; returns how many bytes came before the end of the stream.
  std::expected<std::size_t, PullError> read(unsigned char* out, std::size_t n) {
    if (init_ != Z_OK) return std::unexpected(PullError{false, zlib_text(init_, z_)});
    std::size_t got = 0;
    while (got < n && !ended_) {
      // Input is refilled only when used up, so bytes left from one call serve the next.
      if (z_.avail_in == 0 && !input_done_) {
        auto r = in_.read(std::span<char>(inbuf_.data(), inbuf_.size()));
        if (!r) return std::unexpected(PullError{false, r.error().to_string()});
        if (*r == 0) input_done_ = true;
        z_.next_in = reinterpret_cast<Bytef*>(inbuf_.data());
        z_.avail_in = static_cast<uInt>(*r);
      }
      const std::size_t want = n - got;
      z_.next_out = out + got;
      // zlib counts in `uInt`, which can be narrower than `size_t`, so one round asks for at most
      // 1 GiB. The line after the inflate call uses the same cap to work out how much was
      // produced.
      z_.avail_out = static_cast<uInt>(std::min<std::size_t>(want, 1u << 30));
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const std::size_t made = std::min<std::size_t>(want, 1u << 30) - z_.avail_out;
      got += made;
      produced_ += made;
      // The total runs over all calls and includes headers, padding and drained bytes. Exactly
      // `limit_` bytes pass; one more fails.
      if (produced_ > limit_) return std::unexpected(PullError{true, {}});
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc == Z_BUF_ERROR) {
        // Z_BUF_ERROR only means that no progress was possible. It is fatal once the source has
        // ended and nothing is buffered, which is a truncated stream; otherwise the loop fetches
        // more input.
        if (input_done_ && z_.avail_in == 0)
          return std::unexpected(PullError{false, "unexpected end of gzip stream"});
      } else if (rc != Z_OK) {
        return std::unexpected(PullError{false, zlib_text(rc, z_)});
      }
    }
    return got;
  }

  // Reads and discards the rest of the member, so that its CRC and length are checked.
  std::expected<void, PullError> drain() {
    std::array<unsigned char, kGzipBufferSize> sink;
    while (!ended_) {
      if (auto r = read(sink.data(), sink.size()); !r) return std::unexpected(r.error());
    }
    return {};
  }

 private:
  ByteSource& in_;
  std::uint64_t limit_;
  z_stream z_;
  int init_;
  bool input_done_ = false;
  bool ended_ = false;
  std::uint64_t produced_ = 0;
  std::array<char, kFileReadBufferSize> inbuf_;
};

// The text ends at the first NUL or at the full width, since a 100-byte name has no terminator.
// The view points into `b` and must not outlive it.
std::string_view field(const Block& b, std::size_t off, std::size_t len) {
  const char* p = reinterpret_cast<const char*>(b.data()) + off;
  return {p, strnlen(p, len)};
}

// A numeric header field: octal text (blanks around it allowed, ended by NUL), or GNU
// base-256 when the first byte has its top bit set.
std::optional<std::uint64_t> parse_number(const Block& b, std::size_t off, std::size_t len) {
  const unsigned char* p = b.data() + off;
  if (p[0] & 0x80) {
    if (p[0] & 0x40) return std::nullopt;  // negative
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < len; ++i) {
      const unsigned char byte = i == 0 ? (p[0] & 0x3F) : p[i];
      // Another shift would push set bits out of the top, so the number does not fit in 64 bits.
      if (v > (UINT64_MAX >> 8)) return std::nullopt;
      v = (v << 8) | byte;
    }
    return v;
  }
  std::string_view s = field(b, off, len);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 8);
  // The whole field must be octal digits: a stray character or an overflow rejects it instead of
  // yielding a partial number.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The path a header names by itself: POSIX ustar headers add their prefix field; GNU
// headers use that area for other things.
std::string header_path(const Block& b) {
  std::string name(field(b, 0, 100));
  // The sixth byte decides: POSIX has a NUL there, GNU a space.
  if (std::memcmp(b.data() + 257, "ustar\0", 6) == 0) {
    const std::string_view prefix = field(b, 345, 155);
    if (!prefix.empty()) return std::string(prefix) + "/" + name;
  }
  return name;
}

// What an extended header says about the entry after it.
struct PaxOverrides {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
};

// Records of the form "<length> <key>=<value>\n", the length counting the whole record.
std::expected<PaxOverrides, std::string> parse_pax(std::string_view data) {
  PaxOverrides out;
  while (!data.empty()) {
    const std::size_t sp = data.find(' ');
    std::size_t len = 0;
    if (sp == std::string_view::npos || sp == 0) return std::unexpected("malformed pax extension");
    auto [end, ec] = std::from_chars(data.data(), data.data() + sp, len, 10);
    // The order matters: `len` is known to be positive and within `data` before `data[len - 1]` is
    // read.
    if (ec != std::errc() || end != data.data() + sp || len <= sp + 1 || len > data.size() ||
        data[len - 1] != '\n')
      return std::unexpected("malformed pax extension");
    // For "13 path=a.md\n" `sp` is 2 and `len` 13, so the record is the 9 characters "path=a.md",
    // without length, space and newline.
    const std::string_view record = data.substr(sp + 1, len - sp - 2);
    data.remove_prefix(len);
    const std::size_t eq = record.find('=');
    if (eq == std::string_view::npos) return std::unexpected("malformed pax extension");
    const std::string_view key = record.substr(0, eq);
    const std::string_view value = record.substr(eq + 1);
    // Other keys are skipped, and a repeated key keeps its last value. Unlike the header field,
    // the size here is decimal.
    if (key == "path") {
      out.path = std::string(value);
    } else if (key == "size") {
      std::uint64_t v = 0;
      auto [e, c] = std::from_chars(value.data(), value.data() + value.size(), v, 10);
      if (value.empty() || c != std::errc() || e != value.data() + value.size())
        return std::unexpected("malformed pax size");
      out.size = v;
    }
  }
  return out;
}

// Root, "..": anything that could place the entry outside the folder it is read into.
bool path_is_safe(std::string_view path) {
  if (!path.empty() && path.front() == '/') return false;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // Whole components are compared, so "a/../b" is refused while "a..b" passes.
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

// Walks the archive block by block and collects its regular files. `gz_` holds a reference to the
// source, which must outlive the reader.
class TarReader {
 public:
  TarReader(ByteSource& in, const ReadLimits& limits)
      : gz_(in, limits.max_decompressed_bytes), limits_(limits) {}

  std::expected<std::vector<TarEntry>, FileServiceError> run() {
    // These overrides come from extension entries and wait for the next ordinary entry, which uses
    // them up.
    std::optional<std::string> long_name;
    PaxOverrides pax;
    std::uint32_t headers = 0;
    for (;;) {
      Block b;
      auto got = pull(b.data(), kBlock, "tar_entry: ");
      if (!got) return std::unexpected(got.error());
      // A stream that stops here without an end marker is accepted. Getting 0 bytes means that
      // zlib has reached the end of the member and checked its trailer.
      if (*got == 0) break;  // the stream ended on a block boundary
      if (*got < kBlock) return std::unexpected(corrupt("tar_entry: unexpected end of archive"));
      if (std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; })) {
        // The end marker. Reading on to the end of the gzip member checks its CRC and length.
        if (auto r = gz_.drain(); !r) return std::unexpected(pull_error(r.error(), "tar_entry: "));
        break;
      }
      // Extension headers count too, so a long run of them also meets the limit.
      if (++headers > limits_.max_entries)
        return std::unexpected(corrupt("too_many_entries: more than " + std::to_string(limits_.max_entries)));

      const auto stored_sum = parse_number(b, 148, 8);
      // Checked before any other field is used, so a damaged size cannot steer the reads that
      // follow.
      if (!stored_sum || *stored_sum != header_sum(b))
        return std::unexpected(corrupt("tar_entry: archive header checksum mismatch"));
      auto size = parse_number(b, 124, 12);
      if (!size) return std::unexpected(corrupt("tar_entry: invalid size field in archive header"));

      const unsigned char type = b[156];
      // Extension entries carry data for the entry after them: 'L' a long name, 'K' a long link
      // target, 'x' pax records. The data of 'K' is read only to move the stream forward, as links
      // are refused below.
      if (type == 'L' || type == 'K' || type == 'x') {
        auto data = read_data(*size, "tar_entry: ");
        if (!data) return std::unexpected(data.error());
        if (type == 'L') {
          long_name = data->substr(0, data->find('\0'));
        } else if (type == 'x') {
          auto parsed = parse_pax(*data);
          if (!parsed) return std::unexpected(corrupt("tar_entry: " + parsed.error()));
          if (parsed->path) pax.path = std::move(parsed->path);
          if (parsed->size) pax.size = parsed->size;
        }
        continue;
      }

      // The pax size must replace the header's before the data is read, or the next header would
      // be looked for at the wrong offset.
      if (pax.size) size = pax.size;
      // A GNU long name wins over a pax path, and both win over the header's own name.
      std::string raw_path = long_name  ? std::move(*long_name)
                             : pax.path ? std::move(*pax.path)
                                        : header_path(b);
      // Cleared so that the overrides do not leak into a later entry.
      long_name.reset();
      pax = {};

      // '0' and NUL both mark a regular file; directories, links, devices and global pax headers
      // end the read.
      if (type != '0' && type != '\0') return std::unexpected(corrupt("unsafe_entry_type"));
      // Decoding comes before the path check, so the text that is checked is the text that is
      // stored.
      std::string path = utf8::decode_lossy(raw_path);
      if (!path_is_safe(path)) return std::unexpected(corrupt("unsafe_entry_path"));
      auto data = read_data(*size, "tar_read: ");
      if (!data) return std::unexpected(data.error());
      store(std::move(path), utf8::decode_lossy(*data));
    }
    return std::move(entries_);
  }

 private:
  // Exceeding the limit gets its own "too_large" message without the caller's prefix; other
  // failures keep the prefix, which names the step.
  FileServiceError pull_error(const PullError& e, std::string_view prefix) const {
    if (e.over_limit)
      return corrupt("too_large: more than " + std::to_string(limits_.max_decompressed_bytes) +
                     " decompressed bytes");
    return corrupt(std::string(prefix) + e.text);
  }

  std::expected<std::size_t, FileServiceError> pull(unsigned char* out, std::size_t n,
                                                    std::string_view prefix) {
    auto r = gz_.read(out, n);
    if (!r) return std::unexpected(pull_error(r.error(), prefix));
    return *r;
  }

  // The entry's data and the padding after it. The size comes from the file, so the text
  // grows as the data arrives rather than being reserved up front.
  std::expected<std::string, FileServiceError> read_data(std::uint64_t size, std::string_view prefix) {
    std::string data;
    std::array<unsigned char, kGzipBufferSize> buf;
    std::uint64_t left = size;
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
      auto got = pull(buf.data(), want, prefix);
      if (!got) return std::unexpected(got.error());
      // A short count means that the member ended inside the entry's data.
      if (*got < want) return std::unexpected(corrupt(std::string(prefix) + "unexpected end of archive"));
      data.append(reinterpret_cast<const char*>(buf.data()), want);
      left -= want;
    }
    // Data fills whole blocks: 1000 bytes are followed by 24 of padding, 1024 by none. The outer
    // remainder turns 512 into 0.
    const std::size_t pad = static_cast<std::size_t>((kBlock - size % kBlock) % kBlock);
    if (pad > 0) {
      auto got = pull(buf.data(), pad, "tar_entry: ");
      if (!got) return std::unexpected(got.error());
      if (*got < pad) return std::unexpected(corrupt("tar_entry: unexpected end of archive"));
    }
    return data;
  }

  void store(std::string path, std::string data) {
    // A path seen before keeps its first position and takes the later data. `try_emplace` copies
    // `path`, so it can still be moved into the new entry.
    auto [it, fresh] = index_.try_emplace(path, entries_.size());
    if (fresh) {
      entries_.push_back(TarEntry{std::move(path), std::move(data)});
    } else {
      entries_[it->second].data = std::move(data);
    }
  }

  Inflater gz_;
  ReadLimits limits_;
  std::vector<TarEntry> entries_;
  std::map<std::string, std::size_t> index_;
};

}  // namespace

std::expected<std::string, FileServiceError> write_tar_gz(std::span<const TarEntry> entries) {
  Deflater gz;
  if (auto r = gz.ready(); !r) return std::unexpected(archive_io("gzip_finish: " + r.error()));
  // Serves as padding, at most 511 bytes, and as the two zero blocks that end a tar archive.
  static constexpr char kZeros[kBlock * 2] = {};
  for (const TarEntry& e : entries) {
    const auto fail = [&](std::string text) {
      return std::unexpected(archive_io("tar_append:" + e.path + ": " + text));
    };
    // The name field holds 100 bytes; the container's own names are far shorter.
    if (e.path.empty() || e.path.size() > 100 || e.path.find('\0') != std::string::npos)
      return fail("entry name does not fit the tar header");
    const Block header = regular_header(e.path, e.data.size());
    if (auto r = gz.write(as_view(header)); !r) return fail(r.error());
    if (auto r = gz.write(e.data); !r) return fail(r.error());
    const std::size_t pad = (kBlock - e.data.size() % kBlock) % kBlock;
    if (auto r = gz.write(std::string_view(kZeros, pad)); !r) return fail(r.error());
  }
  if (auto r = gz.write(std::string_view(kZeros, sizeof kZeros)); !r)
    return std::unexpected(archive_io("tar_finish: " + r.error()));
  auto out = gz.finish();
  if (!out) return std::unexpected(archive_io("gzip_finish: " + out.error()));
  return std::move(*out);
}

// Hands out the next part of the remaining bytes; 0 for a non-empty buffer marks the end, which
// `Inflater` relies on.
std::expected<std::size_t, IoError> MemorySource::read(std::span<char> buf) {
  const std::size_t n = std::min(buf.size(), rest_.size());
  std::memcpy(buf.data(), rest_.data(), n);
  rest_.remove_prefix(n);
  return n;
}

std::expected<std::size_t, IoError> FdSource::read(std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // A read interrupted by a signal is simply repeated; other errors go to the caller.
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
}

// Returns the entries in order of first appearance, or the first error; entries read before a
// failure are dropped with the reader.
std::expected<std::vector<TarEntry>, FileServiceError> read_tar_gz(ByteSource& in, const ReadLimits& limits) {
  return TarReader(in, limits).run();
}

}  // namespace quillstow::node_archive
