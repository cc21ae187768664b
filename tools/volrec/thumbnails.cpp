/*
 * Pulls a program stream out of a byte source through FFmpeg and writes chosen key frames as JPEG
 * files. make_thumbnails opens the stream over a custom reader, checks the codec, then reads
 * packets and works out each picture's offset in seconds. Only key packets that are due reach the
 * decoder; take_frames matches each decoded picture to its offset and passes it to JpegWriter,
 * which scales, encodes and stores it. The source is read forward once, without seeking. Failures
 * come back as text in the result.
 */
#include "thumbnails.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace volrec::cli {
namespace {

constexpr int kAvioBuffer = 64 * 1024;

// The video type field of the media header (offset 10, little-endian).
struct VideoKind {
  const char* name;
  // An empty name also switches off the comparison with the stream in make_thumbnails.
  const char* codec;  // FFmpeg's name of the codec; "" where the header makes no claim
};
const std::map<int, VideoKind> kHeaderVideo = {
    {1, {"private", ""}}, {2, {"MPEG-2", "mpeg2video"}}, {3, {"MPEG-4", "mpeg4"}},
    {4, {"private", ""}}, {0x0100, {"H.264", "h264"}}};

// What this tool decodes; MPEG-1 is what a decoder finds in an MPEG-2 stream's simpler form.
bool decodable(AVCodecID id) {
  // MPEG-4 is missing on purpose of the check: the header table can name it, but make_thumbnails
  // then returns an error.
  return id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_H264;
}

// A header that says MPEG-2 also matches an MPEG-1 stream; other claims must equal FFmpeg's codec
// name exactly.
bool same_family(const std::string& claimed, AVCodecID id) {
  if (claimed == "mpeg2video") return id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MPEG1VIDEO;
  return claimed == avcodec_get_name(id);
}

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
// Frees the buffer through the context, because FFmpeg may have replaced the one it was given.
// Freeing the context does not free the buffer, so both calls are needed, in this order.
struct IoCloser {
  void operator()(AVIOContext* io) const {
    if (!io) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsCloser {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;

// The opaque pointer is the ByteSource given to avio_alloc_context. The source signals its end
// with 0, which FFmpeg expects as AVERROR_EOF.
int read_packet(void* opaque, uint8_t* buf, int size) {
  const auto* source = static_cast<const ByteSource*>(opaque);
  const size_t got = (*source)(buf, static_cast<size_t>(size));
  return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

// Scales a decoded picture and writes it as a JPEG file; "" or the reason it failed.
class JpegWriter {
 public:
  std::string write(const AVFrame& frame, int width, const std::string& path, Thumbnail& out) {
    int w = width, h = frame.height;
    if (frame.width > 0) {
      double aspect = static_cast<double>(frame.width) / frame.height;
      // Stored pixels need not be square. A 704x576 picture with a 12:11 pixel shape has a true
      // ratio of 1.333, so a width of 192 gives a height of 144.
      if (frame.sample_aspect_ratio.num > 0 && frame.sample_aspect_ratio.den > 0)
        aspect *= av_q2d(frame.sample_aspect_ratio);
      // Clearing the lowest bit makes the height even, which suits the half-size colour planes of
      // 4:2:0; the minimum is 2.
      h = std::max(2, static_cast<int>(std::lround(w / aspect)) & ~1);
    }
    if (w <= 0 || h <= 0) return "the picture has no size";
    // FFmpeg either reuses the old context or frees it and returns another. Ownership must be
    // released first, or the smart pointer would free it a second time.
    sws_.reset(sws_getCachedContext(sws_.release(), frame.width, frame.height,
                                    static_cast<AVPixelFormat>(frame.format), w, h,
                                    AV_PIX_FMT_YUVJ420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws_) return "the picture cannot be scaled";
    FramePtr small(av_frame_alloc());
    if (!small) return "out of memory";
    // Format and size must be set before av_frame_get_buffer, which works out the planes from
    // them.
    small->format = AV_PIX_FMT_YUVJ420P;
    small->width = w;
    small->height = h;
    if (av_frame_get_buffer(small.get(), 0) < 0) return "out of memory";
    sws_scale(sws_.get(), frame.data, frame.linesize, 0, frame.height, small->data, small->linesize);

    const AVCodec* mjpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!mjpeg) return "FFmpeg has no JPEG encoder";
    CodecPtr enc(avcodec_alloc_context3(mjpeg));
    if (!enc) return "out of memory";
    enc->width = w;
    enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
    // A video encoder needs a time base to open; for a single picture its value does not matter.
    enc->time_base = AVRational{1, 25};
    // Asks for a fixed quantiser instead of a bit rate. The value 4 is scaled to FFmpeg's lambda
    // units and set again on the frame below; lower means better quality and larger files.
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = FF_QP2LAMBDA * 4;
    if (avcodec_open2(enc.get(), mjpeg, nullptr) < 0) return "the JPEG encoder cannot be opened";
    small->quality = enc->global_quality;
    PacketPtr pkt(av_packet_alloc());
    if (!pkt || avcodec_send_frame(enc.get(), small.get()) < 0 ||
        avcodec_receive_packet(enc.get(), pkt.get()) < 0)
      return "the picture cannot be encoded";
    std::FILE* f = std::fopen(path.c_str(), "wbx");  // never over an existing file
    if (!f) return "cannot create " + path;
    bool ok = std::fwrite(pkt->data, 1, static_cast<size_t>(pkt->size), f) == static_cast<size_t>(pkt->size);
    // fclose stands first so that the file is closed even after a short write. It can also report
    // an error of its own, when buffered bytes are flushed.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return "cannot write " + path;
    out.width = w;
    out.height = h;
    return "";
  }

 private:
  std::unique_ptr<SwsContext, SwsCloser> sws_;
};

// Pads to at least three digits: 7 gives "-007.jpg" and 1000 gives "-1000.jpg".
std::string picture_name(const std::string& stem, size_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "-%03zu.jpg", n);
  return stem + buf;
}

}  // namespace

HeaderVideo header_video(const std::vector<unsigned char>& header) {
  HeaderVideo h;
  // Too short to hold the field at offsets 10 and 11: type stays -1 and codec stays empty, so no
  // mismatch is reported later.
  if (header.size() < 12) return h;
  // The low byte comes first: bytes 00 01 give 0x0100, the H.264 entry.
  h.type = header[10] | header[11] << 8;
  auto it = kHeaderVideo.find(h.type);
  h.name = it != kHeaderVideo.end() ? it->second.name : "unknown";
  h.codec = it != kHeaderVideo.end() ? it->second.codec : "";
  return h;
}

ThumbnailResult make_thumbnails(const ByteSource& source, const HeaderVideo& claimed,
                                const ThumbnailOptions& o) {
  ThumbnailResult r;
  // This level applies to FFmpeg in the whole process, not just to this call.
  av_log_set_level(o.quiet ? AV_LOG_QUIET : AV_LOG_WARNING);
  // Must come from av_malloc, since FFmpeg may free or replace it.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kAvioBuffer));
  if (!buffer) return r.error = "out of memory", r;
  // Declared before fmt so that it is destroyed after it: the format context still points to this
  // reader while it closes. The missing seek callback makes the input forward-only.
  std::unique_ptr<AVIOContext, IoCloser> io(avio_alloc_context(
      buffer, kAvioBuffer, 0, const_cast<ByteSource*>(&source), &read_packet, nullptr, nullptr));
  if (!io) {
    // No context exists yet to own the buffer.
    av_free(buffer);
    return r.error = "out of memory", r;
  }
  AVFormatContext* raw_fmt = avformat_alloc_context();
  if (!raw_fmt) return r.error = "out of memory", r;
  raw_fmt->pb = io.get();
  // Tells FFmpeg that the reader belongs to the caller, so closing the format leaves it to
  // IoCloser.
  raw_fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The recorder writes program streams; no guessing from the bytes.
  const AVInputFormat* ps = av_find_input_format("mpeg");
  int rc = avformat_open_input(&raw_fmt, nullptr, ps, nullptr);
  if (rc < 0) return r.error = "not a program stream (" + av_text(rc) + ")", r;  // frees raw_fmt
  std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw_fmt);
  // Packets read while probing are kept by FFmpeg and handed out again by av_read_frame, so the
  // first key frame is not lost.
  if ((rc = avformat_find_stream_info(fmt.get(), nullptr)) < 0)
    return r.error = "the stream cannot be read as a program stream (" + av_text(rc) + ")", r;
  const AVCodec* decoder = nullptr;
  const int vs = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (vs < 0) return r.error = "no video stream found", r;
  AVStream* stream = fmt->streams[vs];
  const AVCodecID id = stream->codecpar->codec_id;
  r.stream_codec = avcodec_get_name(id);
  // A mismatch is only noted; decoding goes by what the stream holds.
  if (!claimed.codec.empty() && !same_family(claimed.codec, id))
    r.header_mismatch = "the media header names " + claimed.name + " video, the stream holds " + r.stream_codec;
  if (!decodable(id)) return r.error = "video of kind " + r.stream_codec + " is not decoded here", r;
  if (!decoder) return r.error = "FFmpeg has no decoder for " + r.stream_codec, r;

  CodecPtr dec(avcodec_alloc_context3(decoder));
  if (!dec || avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0)
    return r.error = "out of memory", r;
  // Only key frames are ever wanted: the decoder skips the rest, and one thread keeps the
  // order of pictures and the cost predictable.
  dec->skip_frame = AVDISCARD_NONKEY;
  dec->thread_count = 1;
  dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if ((rc = avcodec_open2(dec.get(), decoder, nullptr)) < 0)
    return r.error = "the decoder cannot be opened (" + av_text(rc) + ")", r;

  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!pkt || !frame) return r.error = "out of memory", r;
  const double tb = av_q2d(stream->time_base);
  // A recorder's program stream stamps only some pictures: between two stamps the time goes
  // on by one frame a picture.
  AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
  // Falls back to 25 pictures a second when the stream gives no usable rate.
  const double frame_s = rate.num > 0 && rate.den > 0 ? 1.0 / av_q2d(rate) : 1.0 / 25;
  int64_t origin = AV_NOPTS_VALUE;
  double stamped = 0;      // offset of the last stamped picture
  long long since = 0;     // pictures after it
  std::deque<double> sent; // offsets of the pictures handed to the decoder, in order
  double next = 0;         // offset of the next picture wanted
  JpegWriter jpeg;
  std::string last_error;
  bool done = false;

  auto take_frames = [&]() {
    while (!done && avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      // Pictures are taken to come out in the order their packets went in, so the front of the
      // queue is this picture's offset.
      const double at = sent.empty() ? next : sent.front();
      if (!sent.empty()) sent.pop_front();
      const bool key = frame->key_frame || frame->pict_type == AV_PICTURE_TYPE_I;
      // Tested again here because several packets may have been sent before next moved on. Until
      // one picture is stored, any key frame will do, whatever its offset.
      if (key && (r.pictures.empty() || at >= next)) {
        Thumbnail t;
        // Numbered by the pictures stored so far, so a failed write leaves no hole in the
        // numbering.
        t.file = picture_name(o.stem, r.pictures.size() + 1);
        t.offset_s = at < 0 ? 0 : at;
        std::string why = jpeg.write(*frame, o.width, o.folder + "/" + t.file, t);
        if (why.empty()) {
          r.pictures.push_back(t);
        } else {
          last_error = why;
        }
        if (o.every_s <= 0) {
          done = true;
        } else {
          // Moves to the next whole multiple of the interval, not to one interval after this
          // picture: at 12.4 s with every 10 s, next becomes 20. Late key frames therefore do not
          // make the spacing drift.
          next = (std::floor(std::max(0.0, at) / o.every_s) + 1) * o.every_s;
        }
      }
      av_frame_unref(frame.get());
    }
  };

  // A read error ends the loop just as the end of the stream does, and the pictures made so far
  // are kept.
  while (!done && av_read_frame(fmt.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == vs) {
      const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      // The first stamp found becomes offset 0, since a recording's clock need not start at zero.
      if (origin == AV_NOPTS_VALUE && ts != AV_NOPTS_VALUE) origin = ts;
      if (ts != AV_NOPTS_VALUE) {
        stamped = (ts - origin) * tb;
        since = 0;
      } else {
        ++since;
      }
      // With a stamp at 2.0 s and three unstamped pictures after it at 25 a second, the offset is
      // 2.0 + 3 * 0.04 = 2.12 s.
      const double at = stamped + since * frame_s;
      // A key frame before the next wanted time is not decoded at all.
      const bool key = pkt->flags & AV_PKT_FLAG_KEY;
      if (key && (r.pictures.empty() || at >= next)) {
        // Queued before sending because take_frames may receive the picture at once. If the
        // decoder refuses the packet, the entry is taken back, or later pictures would get the
        // wrong offsets.
        sent.push_back(at);
        if (avcodec_send_packet(dec.get(), pkt.get()) == 0) take_frames();
        else sent.pop_back();
      }
    }
    av_packet_unref(pkt.get());
  }
  // A null packet tells the decoder that no more input follows, so it hands out pictures it still
  // holds.
  if (!done && avcodec_send_packet(dec.get(), nullptr) == 0) take_frames();
  // A failed picture becomes the result's error only if no other picture was stored.
  if (r.pictures.empty())
    r.error = last_error.empty() ? "no key frame could be decoded" : last_error;
  return r;
}

}  // namespace volrec::cli
