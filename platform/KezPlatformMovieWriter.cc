// QuickTime movies with one H.264 track through libavformat and libavcodec (libx264).
#include "KezPlatformMovieWriter.h"

#include "KezHeap.h"

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <mutex>
#include <random>
#include <thread>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

struct KezPlatformMovieWriterRecord {
  std::string path;
  std::atomic<KezPlatformMovieWriterStatus> status{KezPlatformMovieWriterStatus_Unknown};
  std::mutex errorMutex;
  std::string error;    // the failure; written once, before the status turns "failed"
  std::string refusal;  // why the last frame was refused (the caller's thread)
  AVFormatContext *format = nullptr;
  AVStream *stream = nullptr;
  AVCodecContext *codec = nullptr;
  SwsContext *sws = nullptr;
  AVFrame *frame = nullptr;
  AVPacket *packet = nullptr;
  bool fileOpen = false;
  int width = 0, height = 0;                // the input size
  int encodedWidth = 0, encodedHeight = 0;  // rounded up to even
  // Three BGRA frame buffers of encodedWidth x encodedHeight: the one the caller fills, one
  // waiting for the encoder and the one being encoded.
  std::vector<uint8_t> buffers[3];
  int fillBuffer = 0;
  bool fillTopRowFirst = true;
  int64_t lastPts = INT64_MIN;
  int64_t nextKeyFramePts = 0;
  std::atomic<int64_t> frameCount{0};
  std::atomic<int64_t> completeFrames{0};  // frames in the complete fragments on disk
  int64_t completeSize = 0;  // bytes on disk up to the end of the last complete fragment
  KezPlatformMovieWriterFailureHandler failureHandler = nullptr;
  void *failureContext = nullptr;

  // The encoder thread and what it is given, under `mutex`.
  struct Job {
    int buffer = -1;
    int64_t pts = 0;
    bool topRowFirst = true;
  };
  std::thread encoder;
  std::mutex mutex;
  std::condition_variable changed;
  Job waiting;         // buffer -1: none
  int encoding = -1;   // the buffer being encoded, or -1
  bool quit = false;
};

namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  if (av_strerror(code, text, sizeof text) < 0) snprintf(text, sizeof text, "libav error %d", code);
  return text;
}

void fail(KezPlatformMovieWriter writer, const std::string &what, int code) {
  // Keep the first failure: later ones are usually its consequences.
  std::string description;
  {
    std::lock_guard<std::mutex> lock(writer->errorMutex);
    if (writer->status == KezPlatformMovieWriterStatus_Failed) return;
    writer->error = code ? what + ": " + avError(code) : what;
    description = writer->error;
    writer->status = KezPlatformMovieWriterStatus_Failed;
  }
  // Wake a caller waiting for the encoder: nothing more is taken.
  {
    std::lock_guard<std::mutex> lock(writer->mutex);
    writer->changed.notify_all();
  }
  if (writer->failureHandler) writer->failureHandler(writer->failureContext, description.c_str());
}

/// A write error the muxer met on the file (it does not always come back as a return value).
int ioError(KezPlatformMovieWriter writer) {
  return writer->format && writer->format->pb ? writer->format->pb->error : 0;
}

/// Hands every packet the encoder has ready to the muxer; AVERROR(EAGAIN) and AVERROR_EOF end
/// the loop normally.
bool writePackets(KezPlatformMovieWriter writer) {
  for (;;) {
    int result = avcodec_receive_packet(writer->codec, writer->packet);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) {
      fail(writer, "Couldn't encode a frame", result);
      return false;
    }
    av_packet_rescale_ts(writer->packet, writer->codec->time_base, writer->stream->time_base);
    writer->packet->stream_index = writer->stream->index;
    // A key frame opens a new fragment: the muxer then writes out the one before it, which holds
    // every packet so far.
    int64_t packetsBefore = writer->frameCount;
    result = av_write_frame(writer->format, writer->packet);
    av_packet_unref(writer->packet);
    if (result < 0) {
      fail(writer, "Couldn't write to the movie file \"" + writer->path + "\"", result);
      return false;
    }
    // In a fragmented movie the muxer writes to the file only at fragment boundaries: flush
    // then, so that each complete fragment is on disk at once.
    avio_flush(writer->format->pb);
    if (int error = ioError(writer)) {
      fail(writer, "Couldn't write to the movie file \"" + writer->path + "\"", error);
      return false;
    }
    int64_t size = avio_tell(writer->format->pb);
    if (size > writer->completeSize) writer->completeFrames = packetsBefore;
    writer->completeSize = size;
    ++writer->frameCount;
  }
}

/// Closes the file. After a failure, the file is cut back to the end of the last complete
/// fragment, so that a partly written one (a full disk) doesn't leave undecodable data behind.
void closeFile(KezPlatformMovieWriter writer) {
  if (!writer->fileOpen) return;
  avio_closep(&writer->format->pb);
  writer->fileOpen = false;
  if (writer->status == KezPlatformMovieWriterStatus_Failed && writer->completeSize > 0)
    if (truncate(writer->path.c_str(), (off_t)writer->completeSize) != 0)
      writer->error += std::string(" (and the file couldn't be cut back to its last complete fragment: ") +
                       strerror(errno) + ")";
}


/// Converts and encodes one frame buffer (the encoder thread).
void encodeFrame(KezPlatformMovieWriter writer, const KezPlatformMovieWriterRecord::Job &job) {
  size_t stride = (size_t)writer->encodedWidth * 4;
  uint8_t *buffer = writer->buffers[job.buffer].data();
  // The picture's rows in the buffer: top first from row 0, or bottom first ending at the last row.
  int firstRow = job.topRowFirst ? 0 : writer->encodedHeight - writer->height;
  // Repeat the last column and row into the padding of an odd-sized picture.
  if (writer->encodedWidth != writer->width)
    for (int y = firstRow; y < firstRow + writer->height; ++y)
      memcpy(buffer + y * stride + (size_t)writer->width * 4, buffer + y * stride + (size_t)(writer->width - 1) * 4, 4);
  if (writer->encodedHeight != writer->height) {
    if (job.topRowFirst)
      memcpy(buffer + (size_t)writer->height * stride, buffer + (size_t)(writer->height - 1) * stride, stride);
    else
      memcpy(buffer, buffer + stride, stride);
  }
  int result = av_frame_make_writable(writer->frame);
  if (result < 0) {
    fail(writer, "Couldn't get a video frame", result);
    return;
  }
  // A bottom-first buffer is read upside down: from its last row, with a negative stride.
  const uint8_t *source[1] = {job.topRowFirst ? buffer : buffer + (size_t)(writer->encodedHeight - 1) * stride};
  const int sourceStride[1] = {job.topRowFirst ? (int)stride : -(int)stride};
  sws_scale(writer->sws, source, sourceStride, 0, writer->encodedHeight, writer->frame->data, writer->frame->linesize);
  writer->frame->pts = job.pts;
  // A key frame at every fragment mark, so that every fragment begins with one.
  bool key = job.pts >= writer->nextKeyFramePts;
  writer->frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (key)
    writer->nextKeyFramePts =
        (job.pts / KezPlatformMovieWriter_fragmentTicks + 1) * KezPlatformMovieWriter_fragmentTicks;
  result = avcodec_send_frame(writer->codec, writer->frame);
  if (result < 0) {
    fail(writer, "Couldn't encode a frame", result);
    return;
  }
  writePackets(writer);
}

/// Lowers the calling thread's scheduling priority by `kEncoderNiceness` (on Linux a thread's own;
/// threads it starts inherit it).
constexpr int kEncoderNiceness = 5;
void lowerThreadPriority() {
  errno = 0;
  int current = getpriority(PRIO_PROCESS, 0);
  if (errno == 0) setpriority(PRIO_PROCESS, 0, std::min(current + kEncoderNiceness, 19));
}

/// The encoder thread: takes the waiting frame, encodes it, and so on until told to quit with
/// nothing left waiting. After a failure, frames are dropped unencoded.
void encoderLoop(KezPlatformMovieWriter writer) {
  lowerThreadPriority();
  std::unique_lock<std::mutex> lock(writer->mutex);
  for (;;) {
    writer->changed.wait(lock, [&] { return writer->waiting.buffer >= 0 || writer->quit; });
    if (writer->waiting.buffer < 0) return;
    KezPlatformMovieWriterRecord::Job job = writer->waiting;
    writer->waiting = {};
    writer->encoding = job.buffer;
    writer->changed.notify_all();
    lock.unlock();
    if (writer->status == KezPlatformMovieWriterStatus_Writing) encodeFrame(writer, job);
    lock.lock();
    writer->encoding = -1;
    writer->changed.notify_all();
  }
}

/// Lets the encoder thread finish the frames it was given, and ends it.
void stopEncoder(KezPlatformMovieWriter writer) {
  if (!writer->encoder.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(writer->mutex);
    writer->quit = true;
    writer->changed.notify_all();
  }
  writer->encoder.join();
}

}  // namespace

extern "C" {

KezPlatformMovieWriter KezPlatformMovieWriter_create(const char *path) {
  if (!path || !*path) return nullptr;
  // libav's own progress lines (the encoder's settings and statistics) only when debugging;
  // failures reach the caller through the writer's description.
  static std::once_flag logLevel;
  std::call_once(logLevel, [] { av_log_set_level(KezIsDebugEnabled() ? AV_LOG_INFO : AV_LOG_ERROR); });
  auto *writer = new (std::nothrow) KezPlatformMovieWriterRecord;
  if (!writer) return nullptr;
  writer->path = path;
  int result = avformat_alloc_output_context2(&writer->format, nullptr, "mov", path);
  if (result < 0 || !writer->format) fail(writer, "Couldn't make a QuickTime movie container", result);
  return writer;
}

bool KezPlatformMovieWriter_addVideoInput(KezPlatformMovieWriter writer, int width, int height) {
  if (!writer) return false;
  if (!writer->format || writer->codec || writer->status != KezPlatformMovieWriterStatus_Unknown) {
    fail(writer, "The movie writer can't take a video input now", 0);
    return false;
  }
  if (width < 1 || height < 1 || width > 16384 || height > 16384) {
    fail(writer, "Invalid movie frame size " + std::to_string(width) + "x" + std::to_string(height), 0);
    return false;
  }
  writer->width = width;
  writer->height = height;
  writer->encodedWidth = (width + 1) & ~1;
  writer->encodedHeight = (height + 1) & ~1;

  const AVCodec *encoder = avcodec_find_encoder_by_name("libx264");
  if (!encoder) encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!encoder) {
    fail(writer, "No H.264 encoder", AVERROR_ENCODER_NOT_FOUND);
    return false;
  }
  writer->codec = avcodec_alloc_context3(encoder);
  writer->stream = avformat_new_stream(writer->format, nullptr);
  writer->frame = av_frame_alloc();
  writer->packet = av_packet_alloc();
  if (!writer->codec || !writer->stream || !writer->frame || !writer->packet) {
    fail(writer, "Couldn't set up the H.264 encoder", AVERROR(ENOMEM));
    return false;
  }
  AVCodecContext *codec = writer->codec;
  codec->width = writer->encodedWidth;
  codec->height = writer->encodedHeight;
  codec->pix_fmt = AV_PIX_FMT_YUV420P;
  codec->time_base = AVRational{1, KezPlatformMovieWriter_timeScale};
  codec->framerate = AVRational{KezPlatformMovieWriter_timeScale, 1};
  codec->sample_aspect_ratio = AVRational{1, 1};
  // Key frames come where the writer forces them (at each fragment mark); the encoder adds one of
  // its own only after 10 s without.
  codec->gop_size = 10 * KezPlatformMovieWriter_timeScale;
  codec->max_b_frames = 0;
  // Encoded on a thread of its own, beside the rendering, with a few slice threads: two up to
  // 1024x768 (each thread costs the renderer CPU time), four for larger frames, so that a
  // full-HD frame keeps up with the display.
  unsigned threads = (long)writer->encodedWidth * writer->encodedHeight > 1024L * 768 ? 4 : 2;
  codec->thread_count = (int)std::max(1u, std::min(threads, std::thread::hardware_concurrency()));
  codec->thread_type = FF_THREAD_SLICE;
  codec->color_range = AVCOL_RANGE_MPEG;
  codec->colorspace = AVCOL_SPC_BT709;
  codec->color_primaries = AVCOL_PRI_BT709;
  codec->color_trc = AVCOL_TRC_BT709;
  if (writer->format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Real time: the encoder must keep up with the display on a CPU-only machine, and hand each
  // frame back at once (no look-ahead, no reordering).
  AVDictionary *options = nullptr;
  av_dict_set(&options, "preset", "ultrafast", 0);
  av_dict_set(&options, "tune", "zerolatency", 0);
  av_dict_set(&options, "crf", "20", 0);
  av_dict_set(&options, "forced-idr", "1", 0);
  // The encoder's threads (its own and the slice threads it starts when opened, which take the
  // opening thread's priority) run below the rendering: the window keeps the display's rate while
  // the encoder uses the time the rasteriser leaves, and a frame it can't take is dropped with a
  // warning as before.
  int result = AVERROR(EAGAIN);
  try {
    std::thread opener([&] {
      lowerThreadPriority();
      result = avcodec_open2(codec, encoder, &options);
    });
    opener.join();
  } catch (...) {
  }
  av_dict_free(&options);
  if (result < 0) {
    fail(writer, "Couldn't open the H.264 encoder", result);
    return false;
  }
  result = avcodec_parameters_from_context(writer->stream->codecpar, codec);
  if (result < 0) {
    fail(writer, "Couldn't set up the video track", result);
    return false;
  }
  writer->stream->time_base = codec->time_base;
  writer->stream->avg_frame_rate = codec->framerate;
  writer->stream->sample_aspect_ratio = codec->sample_aspect_ratio;

  writer->frame->format = AV_PIX_FMT_YUV420P;
  writer->frame->width = writer->encodedWidth;
  writer->frame->height = writer->encodedHeight;
  result = av_frame_get_buffer(writer->frame, 0);
  if (result < 0) {
    fail(writer, "Couldn't allocate a video frame", result);
    return false;
  }
  writer->sws = sws_getContext(writer->encodedWidth, writer->encodedHeight, AV_PIX_FMT_BGRA, writer->encodedWidth,
                               writer->encodedHeight, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!writer->sws) {
    fail(writer, "Couldn't set up the BGRA to YUV conversion", AVERROR(EINVAL));
    return false;
  }
  const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(writer->sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  try {
    for (std::vector<uint8_t> &buffer : writer->buffers)
      buffer.assign((size_t)writer->encodedWidth * (size_t)writer->encodedHeight * 4, 0);
  } catch (...) {
    fail(writer, "Couldn't allocate a frame buffer", AVERROR(ENOMEM));
    return false;
  }
  return true;
}

bool KezPlatformMovieWriter_startWriting(KezPlatformMovieWriter writer) {
  if (!writer) return false;
  if (!writer->codec || writer->status != KezPlatformMovieWriterStatus_Unknown) {
    fail(writer, "The movie writer can't start writing without a video input", 0);
    return false;
  }
  // A new file is made readable by its owner only (the movie may show anything on screen); an
  // existing one keeps its mode. A symbolic link at the path is not followed.
  int fd = open(writer->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) fd = open(writer->path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    fail(writer, "Couldn't open the movie file \"" + writer->path + "\"", AVERROR(errno));
    return false;
  }
  close(fd);
  int result = avio_open(&writer->format->pb, writer->path.c_str(), AVIO_FLAG_WRITE);
  if (result < 0) {
    fail(writer, "Couldn't open the movie file \"" + writer->path + "\"", result);
    return false;
  }
  writer->fileOpen = true;
  AVDictionary *options = nullptr;
  // An empty movie header first, then a fragment at the first key frame after each second of
  // movie time (key frames are forced at every second mark).
  av_dict_set(&options, "movflags", "empty_moov+frag_keyframe", 0);
  av_dict_set_int(&options, "min_frag_duration",
                  (int64_t)KezPlatformMovieWriter_fragmentTicks * 1000000 / KezPlatformMovieWriter_timeScale, 0);
  av_dict_set(&options, "video_track_timescale", "60", 0);
  result = avformat_write_header(writer->format, &options);
  av_dict_free(&options);
  if (result >= 0) {
    avio_flush(writer->format->pb);
    if (int error = ioError(writer)) result = error;
    writer->completeSize = avio_tell(writer->format->pb);
  }
  if (result < 0) {
    fail(writer, "Couldn't write the header of the movie file \"" + writer->path + "\"", result);
    return false;
  }
  try {
    writer->encoder = std::thread(encoderLoop, writer);
  } catch (...) {
    fail(writer, "Couldn't start the movie encoder's thread", AVERROR(EAGAIN));
    return false;
  }
  writer->status = KezPlatformMovieWriterStatus_Writing;
  return true;
}

void KezPlatformMovieWriter_setFailureHandler(KezPlatformMovieWriter writer, KezPlatformMovieWriterFailureHandler handler,
                                              void *context) {
  if (!writer || writer->encoder.joinable()) return;
  writer->failureHandler = handler;
  writer->failureContext = context;
}

bool KezPlatformMovieWriter_isReadyForMoreMediaData(KezPlatformMovieWriter writer) {
  if (!writer || writer->status != KezPlatformMovieWriterStatus_Writing) return false;
  std::lock_guard<std::mutex> lock(writer->mutex);
  return writer->waiting.buffer < 0;
}

uint8_t *KezPlatformMovieWriter_getPixelBufferWithRowOrder(KezPlatformMovieWriter writer, bool topRowFirst,
                                                           size_t *bytesPerRow) {
  if (!writer || writer->status != KezPlatformMovieWriterStatus_Writing) return nullptr;
  size_t stride = (size_t)writer->encodedWidth * 4;
  if (bytesPerRow) *bytesPerRow = stride;
  writer->fillTopRowFirst = topRowFirst;
  uint8_t *base = writer->buffers[writer->fillBuffer].data();
  // Bottom row first: the picture's rows end at the buffer's last row, so that the padding row
  // of an odd height is the buffer's first.
  if (!topRowFirst) base += (size_t)(writer->encodedHeight - writer->height) * stride;
  return base;
}

uint8_t *KezPlatformMovieWriter_getPixelBuffer(KezPlatformMovieWriter writer, size_t *bytesPerRow) {
  return KezPlatformMovieWriter_getPixelBufferWithRowOrder(writer, true, bytesPerRow);
}

bool KezPlatformMovieWriter_appendPixelBuffer(KezPlatformMovieWriter writer, int64_t pts) {
  if (!writer || writer->status != KezPlatformMovieWriterStatus_Writing) return false;
  if (pts <= writer->lastPts || pts < 0) {
    // Not a writer failure: the frame is refused, the movie goes on.
    writer->refusal = "Presentation time " + std::to_string(pts) + " is not later than the previous frame's";
    return false;
  }
  std::unique_lock<std::mutex> lock(writer->mutex);
  // A caller that didn't ask whether the encoder is ready waits for it.
  writer->changed.wait(lock, [&] {
    return writer->waiting.buffer < 0 || writer->status != KezPlatformMovieWriterStatus_Writing;
  });
  if (writer->status != KezPlatformMovieWriterStatus_Writing) return false;
  writer->waiting = {writer->fillBuffer, pts, writer->fillTopRowFirst};
  writer->lastPts = pts;
  // The next buffer to fill: the one neither waiting nor being encoded.
  for (int i = 0; i < 3; ++i)
    if (i != writer->waiting.buffer && i != writer->encoding) {
      writer->fillBuffer = i;
      break;
    }
  writer->changed.notify_all();
  return true;
}

bool KezPlatformMovieWriter_appendFrame(KezPlatformMovieWriter writer, const uint8_t *bgra, size_t bytesPerRow,
                                        bool topRowFirst, int64_t pts) {
  size_t stride = 0;
  uint8_t *base = KezPlatformMovieWriter_getPixelBufferWithRowOrder(writer, topRowFirst, &stride);
  if (!base || !bgra) return false;
  size_t rowBytes = (size_t)writer->width * 4;
  if (bytesPerRow < rowBytes) bytesPerRow = rowBytes;
  for (int y = 0; y < writer->height; ++y)
    memcpy(base + (size_t)y * stride, bgra + (size_t)y * bytesPerRow, rowBytes);
  return KezPlatformMovieWriter_appendPixelBuffer(writer, pts);
}

bool KezPlatformMovieWriter_finish(KezPlatformMovieWriter writer) {
  if (!writer) return false;
  // Every frame accepted is encoded first.
  stopEncoder(writer);
  if (writer->status == KezPlatformMovieWriterStatus_Writing) {
    int result = avcodec_send_frame(writer->codec, nullptr);
    if (result < 0 && result != AVERROR_EOF)
      fail(writer, "Couldn't drain the H.264 encoder", result);
    else
      writePackets(writer);
    if (writer->status == KezPlatformMovieWriterStatus_Writing) {
      result = av_write_trailer(writer->format);
      if (result >= 0) {
        avio_flush(writer->format->pb);
        if (int error = ioError(writer)) result = error;
      }
      if (result < 0) fail(writer, "Couldn't finish the movie file \"" + writer->path + "\"", result);
    }
    if (writer->fileOpen && writer->status == KezPlatformMovieWriterStatus_Writing) {
      int result2 = avio_closep(&writer->format->pb);
      writer->fileOpen = false;
      if (result2 < 0) fail(writer, "Couldn't close the movie file \"" + writer->path + "\"", result2);
    }
    if (writer->status == KezPlatformMovieWriterStatus_Writing) {
      writer->completeFrames = writer->frameCount.load();
      writer->status = KezPlatformMovieWriterStatus_Completed;
    }
  } else if (writer->status == KezPlatformMovieWriterStatus_Unknown) {
    fail(writer, "The movie writer was never started", 0);
  }
  closeFile(writer);
  return writer->status == KezPlatformMovieWriterStatus_Completed;
}

KezPlatformMovieWriterStatus KezPlatformMovieWriter_getStatus(KezPlatformMovieWriter writer) {
  return writer ? writer->status.load() : KezPlatformMovieWriterStatus_Unknown;
}

const char *KezPlatformMovieWriter_getErrorDescription(KezPlatformMovieWriter writer) {
  if (!writer) return "";
  return writer->status == KezPlatformMovieWriterStatus_Failed ? writer->error.c_str() : writer->refusal.c_str();
}

void KezPlatformMovieWriter_getEncodedSize(KezPlatformMovieWriter writer, int *width, int *height) {
  if (width) *width = writer ? writer->encodedWidth : 0;
  if (height) *height = writer ? writer->encodedHeight : 0;
}

int64_t KezPlatformMovieWriter_getFrameCount(KezPlatformMovieWriter writer) { return writer ? writer->frameCount.load() : 0; }

int64_t KezPlatformMovieWriter_getCompleteFrameCount(KezPlatformMovieWriter writer) {
  return writer ? writer->completeFrames.load() : 0;
}

void KezPlatformMovieWriter_free(KezPlatformMovieWriter writer) {
  if (!writer) return;
  stopEncoder(writer);
  closeFile(writer);
  sws_freeContext(writer->sws);
  av_frame_free(&writer->frame);
  av_packet_free(&writer->packet);
  avcodec_free_context(&writer->codec);
  avformat_free_context(writer->format);
  delete writer;
}

// ---------------------------------------------------------------------------------------------

char *KezPlatformMovieFile_makeTemporaryPath(void) {
  const char *folder = getenv("TMPDIR");
  if (!folder || !*folder) folder = "/tmp";
  std::random_device device;
  uint8_t bytes[16];
  for (size_t i = 0; i < sizeof bytes; i += 4) {
    uint32_t word = device();
    memcpy(bytes + i, &word, 4);
  }
  bytes[6] = (uint8_t)((bytes[6] & 0x0f) | 0x40);  // a version-4 UUID
  bytes[8] = (uint8_t)((bytes[8] & 0x3f) | 0x80);
  char name[37];
  snprintf(name, sizeof name, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
           bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
           bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += name;
  return strdup(path.c_str());
}

namespace {

int setMessage(char **message, int code, const std::string &text) {
  if (message) *message = strdup(text.c_str());
  return code;
}

/// rename() that fails with EEXIST instead of replacing, also where the file system lacks
/// RENAME_NOREPLACE (then through a hard link, which never replaces either).
int renameNoReplace(const char *from, const char *to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

/// Copies `from` into a new hidden file beside `to`, then renames it into place.
int copyAcross(const char *from, const char *to, bool replace, char **message) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return setMessage(message, errno, std::string("Couldn't open \"") + from + "\": " + strerror(errno));
  std::string destination = to;
  size_t slash = destination.rfind('/');
  std::string folder = slash == std::string::npos ? "." : destination.substr(0, slash);
  std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  std::string partial = folder + "/." + name + ".partial-XXXXXX";
  int out = mkostemp(partial.data(), O_CLOEXEC);
  if (out < 0) {
    int code = errno;
    close(in);
    return setMessage(message, code, "Couldn't make a file in \"" + folder + "\": " + strerror(code));
  }
  struct stat info;
  if (fstat(in, &info) == 0) fchmod(out, info.st_mode & 07777);  // keep the movie's permissions
  std::vector<char> buffer(1 << 16);
  int code = 0;
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.data() + done, (size_t)(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        code = errno;
        break;
      }
      done += w;
    }
    if (code) break;
  }
  if (!code && fsync(out) != 0) code = errno;
  if (close(out) != 0 && !code) code = errno;
  close(in);
  if (!code) {
    int result = replace ? rename(partial.c_str(), to) : renameNoReplace(partial.c_str(), to);
    if (result != 0) code = errno;
  }
  if (code) {
    unlink(partial.c_str());
    if (code == EEXIST) return setMessage(message, KezPlatformMovieFile_fileExistsError, std::string("\"") + to + "\" already exists.");
    return setMessage(message, code, std::string("Couldn't copy \"") + from + "\" to \"" + to + "\": " + strerror(code));
  }
  unlink(from);
  return 0;
}

}  // namespace

int KezPlatformMovieFile_move(const char *from, const char *to, bool replace, char **message) {
  if (message) *message = nullptr;
  if (!from || !*from || !to || !*to) return setMessage(message, EINVAL, "No file to move, or nowhere to move it.");
  int result = replace ? rename(from, to) : renameNoReplace(from, to);
  if (result == 0) return 0;
  int code = errno;
  if (code == EEXIST) return setMessage(message, KezPlatformMovieFile_fileExistsError, std::string("\"") + to + "\" already exists.");
  if (code == EXDEV) return copyAcross(from, to, replace, message);
  return setMessage(message, code, std::string("Couldn't move \"") + from + "\" to \"" + to + "\": " + strerror(code));
}

}  // extern "C"
