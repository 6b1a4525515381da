#pragma once
/**
 * KezPlatformMovieWriter: writes a QuickTime movie with one H.264 video track (libavformat's
 * "mov" muxer, libx264 through libavcodec).
 *
 * - Presentation times count in 1/60 s; the track's time scale is 60.
 * - The movie is fragmented: an empty movie header comes first, then one movie fragment about
 *   every second of movie time, each beginning with a key frame (one is forced at every second
 *   mark). Every complete fragment is flushed to the file as soon as it is written, so whatever
 *   happens later (a full disk, a crash), the part already on disk is a playable movie that lacks
 *   at most its last second.
 * - New files are made with mode 0600 (an existing file keeps its mode).
 * - Frames are 32-bit BGRA (byte order B, G, R, A), the first row the top of the picture,
 *   converted to 4:2:0 YUV (BT.709, limited range) with libswscale. H.264 in 4:2:0 needs an even
 *   width and height: an odd width or height is rounded up to the next even number, the last
 *   column or row repeated into the extra one, so no pixel of the picture is lost.
 *
 * Stages, as the recorder uses them: `_create` (the container), `_addVideoInput` (the encoder
 * and the track), `_startWriting` (opens the file, writes the header, starts the encoder
 * thread), `_getPixelBuffer` + `_appendPixelBuffer` per frame, `_finish` (encodes what was
 * accepted, drains the encoder, writes the last fragment and closes the file). Each returns
 * false/NULL on failure; the writer then holds the failure's description (with libav's own text
 * from av_strerror) and its status is "failed". Nothing is logged here: the caller reports the
 * description in its own "Error" lines.
 *
 * Encoding runs on the writer's own thread: `_appendPixelBuffer` hands the filled buffer over
 * and returns; the conversion to YUV (and the flip of a bottom-first buffer), x264 (with a few
 * slice threads) and the file writes happen there. One frame may wait while another is encoded;
 * while one waits, `_isReadyForMoreMediaData` answers false. A failure found there (a full disk)
 * turns the status to "failed" at once and calls the failure handler.
 *
 * The writer is driven from one thread at a time; `_isReadyForMoreMediaData`, `_getStatus`,
 * `_getFrameCount` and `_getCompleteFrameCount` may be called from any thread.
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KezPlatformMovieWriterRecord *KezPlatformMovieWriter;

/// Writer status, numbered like the desktop platform's asset-writer status.
typedef enum {
  KezPlatformMovieWriterStatus_Unknown = 0,    ///< made, not started
  KezPlatformMovieWriterStatus_Writing = 1,    ///< header written, frames may be appended
  KezPlatformMovieWriterStatus_Completed = 2,  ///< finished, the file is complete
  KezPlatformMovieWriterStatus_Failed = 3,     ///< an error stopped it; see the description
  KezPlatformMovieWriterStatus_Cancelled = 4,
} KezPlatformMovieWriterStatus;

/// Movie time scale (ticks per second) and the fragment interval in ticks (1 s).
enum { KezPlatformMovieWriter_timeScale = 60, KezPlatformMovieWriter_fragmentTicks = 60 };

/// Called once, on the thread where it happened (usually the encoder thread), with the failure's
/// description, when the writer fails after it started writing.
typedef void (*KezPlatformMovieWriterFailureHandler)(void *context, const char *description);

/// A writer for a movie file at `path` (not opened yet). NULL only when out of memory or for a
/// NULL or empty path.
KezPlatformMovieWriter KezPlatformMovieWriter_create(const char *path);
/// Sets up the H.264 encoder and the video track for frames of width x height pixels. False on
/// failure (a size outside 1 to 16384, an encoder that libavcodec cannot open).
bool KezPlatformMovieWriter_addVideoInput(KezPlatformMovieWriter writer, int width, int height);
/// Opens the file and writes the movie header. False on failure (status failed).
bool KezPlatformMovieWriter_startWriting(KezPlatformMovieWriter writer);

/// Sets the failure handler (before `_startWriting`; NULL for none).
void KezPlatformMovieWriter_setFailureHandler(KezPlatformMovieWriter writer, KezPlatformMovieWriterFailureHandler handler,
                                              void *context);

/// True while a frame appended now would be taken at once: the writer is writing, has not
/// failed, and no frame is waiting for the encoder.
bool KezPlatformMovieWriter_isReadyForMoreMediaData(KezPlatformMovieWriter writer);
/// The writer's frame buffer: BGRA, `*bytesPerRow` apart, first row the top, at least width x
/// height pixels of the size given to `_addVideoInput`. The caller fills it, then calls
/// `_appendPixelBuffer`. NULL when not writing.
uint8_t *KezPlatformMovieWriter_getPixelBuffer(KezPlatformMovieWriter writer, size_t *bytesPerRow);
/// The same, with the rows in the order given: with `topRowFirst` false, row 0 is the bottom of
/// the picture (as OpenGL reads pixels back); the encoder thread turns it upright.
uint8_t *KezPlatformMovieWriter_getPixelBufferWithRowOrder(KezPlatformMovieWriter writer, bool topRowFirst,
                                                           size_t *bytesPerRow);
/// Hands the frame buffer to the encoder with presentation time `pts` (in 1/60 s; must be later
/// than the previous frame's), waiting first while another frame is waiting. False when the
/// frame is not taken (an out-of-order time; a writer that is not writing or failed).
bool KezPlatformMovieWriter_appendPixelBuffer(KezPlatformMovieWriter writer, int64_t pts);
/// Convenience: copies a BGRA frame (rows `bytesPerRow` apart, top row first when
/// `topRowFirst`, else bottom row first) into the frame buffer and appends it.
bool KezPlatformMovieWriter_appendFrame(KezPlatformMovieWriter writer, const uint8_t *bgra, size_t bytesPerRow,
                                        bool topRowFirst, int64_t pts);

/// Encodes every frame taken, drains the encoder, writes the last fragment and the trailer, and
/// closes the file; returns when the file is complete. True when the status is then "completed".
/// On a writer that failed before, only closes the file, cut back to the end of its last complete
/// fragment.
bool KezPlatformMovieWriter_finish(KezPlatformMovieWriter writer);

KezPlatformMovieWriterStatus KezPlatformMovieWriter_getStatus(KezPlatformMovieWriter writer);
/// The description of the failure (empty when none). Valid until the writer is freed.
const char *KezPlatformMovieWriter_getErrorDescription(KezPlatformMovieWriter writer);
/// The encoded picture size (the input size rounded up to even numbers), 0 before `_addVideoInput`.
void KezPlatformMovieWriter_getEncodedSize(KezPlatformMovieWriter writer, int *width, int *height);
/// Frames successfully handed to the muxer.
int64_t KezPlatformMovieWriter_getFrameCount(KezPlatformMovieWriter writer);
/// Frames in the complete fragments on disk (after a completed `_finish`, all of them): what a
/// player sees in the file.
int64_t KezPlatformMovieWriter_getCompleteFrameCount(KezPlatformMovieWriter writer);
/// Closes the file if still open (keeping what was written) and frees the writer. NULL is ignored.
void KezPlatformMovieWriter_free(KezPlatformMovieWriter writer);

// ---------------------------------------------------------------------------------------------
// Movie files

/// The error code of a move onto a path where a file already exists.
enum { KezPlatformMovieFile_fileExistsError = 516 };

/// A new path (the caller frees it) for a temporary movie file: the user's temporary folder
/// ($TMPDIR, else /tmp) and a unique name without an extension. The file is not made.
char *KezPlatformMovieFile_makeTemporaryPath(void);

/// Moves the file at `from` to `to`. Without `replace`, fails with
/// `KezPlatformMovieFile_fileExistsError` when something exists at `to`; with `replace`, an
/// existing file at `to` is replaced atomically. Across file systems the file is copied (to a
/// hidden file beside `to`, then renamed into place) and the source removed only after the copy
/// is complete. Returns 0 on success, else the error code (516, or an errno value); `*message`
/// (optional) gets a new description that the caller frees.
int KezPlatformMovieFile_move(const char *from, const char *to, bool replace, char **message);

#ifdef __cplusplus
}
#endif
