/*
 * Turns a stream's callback calls into one output file and an account of each recording. Under the
 * link's lock, a header call opens a new segment, while a data call hashes and counts its bytes
 * into the latest one; put then does the writing. Offsets are read from written_ just before a
 * write, so they hold only while put is the sole writer.
 */
#include "capture.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "cli.h"
#include "volrec/volrec.h"

namespace volrec::cli {
namespace {

constexpr unsigned char kPackStart[4] = {0x00, 0x00, 0x01, 0xBA};

}  // namespace

StreamSink::StreamSink(const std::string& path, bool raw, bool overwrite)
    : path_(path), raw_(raw), file_(nullptr), link_(new Link{{}, this}) {
  if (path == "-") {
    std::fflush(Output::out());
    // Closing the sink must not close the tool's own output, so it works on a duplicate. The flush
    // keeps text already printed ahead of the stream's bytes.
    const int fd = dup(fileno(Output::out()));
    file_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file_) throw Failure(kUsage, std::string("cannot write to standard output: ") + std::strerror(errno));
  } else {
    // "x": the file is created here or not at all, so nothing is overwritten unasked even
    // when it appears after the command line was checked.
    file_ = std::fopen(path.c_str(), overwrite ? "wb" : "wbx");
    if (!file_ && errno == EEXIST)
      throw Failure(kUsage, path + " exists; --force overwrites it");
    if (!file_) throw Failure(kUsage, "cannot create " + path + ": " + std::strerror(errno));
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

StreamSink::~StreamSink() {
  if (file_) std::fclose(file_);
  if (link_->owner) delete link_;  // else abandoned: the link is left to the stream
}

void StreamSink::callback(long handle, unsigned long type, unsigned char* data, unsigned long length,
                          void* user) {
  auto* link = static_cast<Link*>(user);
  std::lock_guard<std::mutex> lk(link->mu);
  StreamSink* self = link->owner;
  if (!self) return;
  self->calls_.fetch_add(1);
  if (type == STREAM_TYPE_HEADER) {
    self->on_header(handle, data, length);
  } else if (type == STREAM_TYPE_DATA) {
    self->on_data(data, length);
  }
}

void StreamSink::put(const unsigned char* data, size_t length) {
  if (failed_ || length == 0) return;
  // After a short write the file may hold part of this block, but neither sha_ nor written_ counts
  // it, and failed_ turns each later put into a no-op.
  if (std::fwrite(data, 1, length, file_) != length) {
    failed_ = true;
    return;
  }
  sha_.update(data, length);
  written_.fetch_add(length);
}

void StreamSink::begin_segment(TakenSegment seg) {
  segments_.push_back(seg);
  segment_sha_.push_back(std::make_unique<Sha256>());
}

void StreamSink::on_header(long handle, const unsigned char* data, unsigned long length) {
  TakenSegment seg;
  // Allowed from inside the callback; tells whether the recording before this one failed.
  seg.pos_at_header = VOLREC_GetPos(static_cast<int>(handle));
  // The size is the number this segment will get, since begin_segment runs last. With drop_
  // {false, true} the second header is dropped and the third, past its end, is written.
  seg.dropped = segments_.size() < drop_.size() && drop_[segments_.size()];
  if (seg.dropped) {
    pending_header_.clear();
  } else if (raw_) {
    seg.header_at = written_.load();
    put(data, length);
  } else {
    // Held back until the data shows whether players need it (they do not in a program
    // stream, which carries its own packs).
    pending_header_.assign(data, data + length);
  }
  seg.data_begin = written_.load();
  begin_segment(seg);
}

void StreamSink::on_data(const unsigned char* data, unsigned long length) {
  if (segments_.empty()) begin_segment(TakenSegment{});
  // Decided once, by the first data call, even one of a dropped segment, and kept for all later
  // segments.
  if (!raw_ && !program_stream_)
    program_stream_ = length >= 4 && std::memcmp(data, kPackStart, 4) == 0;
  TakenSegment& seg = segments_.back();
  if (!seg.starts_with_pack) seg.starts_with_pack = length >= 4 && std::memcmp(data, kPackStart, 4) == 0;
  segment_sha_.back()->update(data, length);
  seg.data_bytes += length;
  if (seg.dropped) return;
  if (!raw_ && !pending_header_.empty()) {
    if (!*program_stream_) {
      seg.header_at = written_.load();
      put(pending_header_.data(), pending_header_.size());
    }
    pending_header_.clear();
    // With nothing written yet, a held 40-byte header gives data_begin 40 when written and 0 when
    // discarded.
    seg.data_begin = written_.load();
  }
  put(data, length);
}

const std::vector<TakenSegment>& StreamSink::segments() {
  // A digest once filled in is kept, so a repeat call handles only the segments added since.
  for (size_t i = 0; i < segments_.size(); ++i)
    if (segments_[i].sha256.empty()) segments_[i].sha256 = segment_sha_[i]->hex();
  return segments_;
}

bool StreamSink::close() {
  if (file_) {
    if (std::fflush(file_) != 0) failed_ = true;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
  }
  return !failed_;
}

bool StreamSink::abandon() {
  // Waiting here could hang, because a callback holds this lock for as long as its write takes.
  std::unique_lock<std::mutex> lk(link_->mu, std::try_to_lock);
  if (!lk.owns_lock()) return false;
  link_->owner = nullptr;
  return close();
}

std::string StreamSink::format() const {
  return !raw_ && program_stream_.value_or(false) ? "mpeg-ps" : "raw";
}

std::string StreamSink::sha256() {
  if (digest_.empty()) digest_ = sha_.hex();
  return digest_;
}

}  // namespace volrec::cli
