// Decoding: packet and frame queues, one decoder thread per open stream,
// the audio and video filter graphs, and opening and closing one stream's
// decoder (with the audio device for audio): ff_queues.cc, ff_decode.cc,
// ff_filters.cc and ff_stream.cc.
#ifndef LORVAN_PLAYER_PLAYER_FF_DECODE_H_
#define LORVAN_PLAYER_PLAYER_FF_DECODE_H_

#include <cstddef>
#include <cstdint>

#include "player/player/ff_player.h"

struct AVPacket;
struct AVFrame;
struct AVSubtitle;
struct AVFilterGraph;

// Failures tolerated in a row within one decode request.
constexpr int kAudioDecodeFailures = 10;
constexpr int kOtherDecodeFailures = 4;

// The process-wide flush packet: its data points to itself and it never
// reaches a codec. Putting it starts a new serial.
AVPacket* ffp_flush_pkt();
bool is_flush_pkt(const AVPacket* pkt);
// The bytes one queued packet costs beyond its payload.
size_t packet_node_size();

// When `pkt` carries new-extradata side data of usable length, its payload
// becomes that side data (+64 zero bytes of padding) and the side data is
// removed: true. False (packet unchanged) otherwise.
bool copy_exterdata_data(AVPacket* pkt);

// 0, or a negative error when the lock or condition cannot be made. The
// queue starts aborted (packet_queue_start opens it).
int packet_queue_init(PacketQueue* q);
void packet_queue_destroy(PacketQueue* q);
// Drops every packet but the last one carrying new extradata, which stays
// alone with the extradata as payload and serial -2.
void packet_queue_flush(PacketQueue* q);
void packet_queue_abort(PacketQueue* q);
// Clears the abort and puts the flush packet (a new serial).
void packet_queue_start(PacketQueue* q);
// Moves `pkt`'s reference into the queue (pkt is left blank): 0, or -1 when
// aborted or out of memory (the packet is then unreferenced, unless it is
// the flush packet).
int packet_queue_put(PacketQueue* q, AVPacket* pkt);
// An empty packet of `stream_index`: the decoder drains on it.
int packet_queue_put_nullpacket(PacketQueue* q,
                                AVPacket* pkt,
                                int stream_index);
// Moves the oldest packet into `pkt`: 1, 0 when none (and not `block`), -1
// when aborted. `serial` gets the node's serial.
int packet_queue_get(PacketQueue* q, AVPacket* pkt, int block, int* serial);

int frame_queue_init(FrameQueue* f,
                     PacketQueue* pktq,
                     int max_size,
                     int keep_last);
void frame_queue_destory(FrameQueue* f);
// Wakes every waiter (after the packet queue was aborted).
void frame_queue_signal(FrameQueue* f);
Frame* frame_queue_peek(FrameQueue* f);
Frame* frame_queue_peek_next(FrameQueue* f);
Frame* frame_queue_peek_last(FrameQueue* f);
// Null after an abort.
Frame* frame_queue_peek_writable(FrameQueue* f);
Frame* frame_queue_peek_readable(FrameQueue* f);
void frame_queue_push(FrameQueue* f);
void frame_queue_next(FrameQueue* f);
// Frames not yet shown.
int frame_queue_nb_remaining(FrameQueue* f);
int64_t frame_queue_last_pos(FrameQueue* f);
// Frees what the slot holds (frame data and subtitle).
void frame_queue_unref_item(Frame* vp);

// `queue`, `avctx` (owned from here) and the read thread's continue-read
// condition; the failure limit follows the codec's media type.
int decoder_init(Decoder* d,
                 AVCodecContext* avctx,
                 PacketQueue* queue,
                 SDL_cond* empty_queue_cond);
// Starts the queue and the thread fn(arg) named `thread_name`: 0 or
// AVERROR(ENOMEM).
int decoder_start(Decoder* d,
                  int (*fn)(void*),
                  const char* thread_name,
                  void* arg);
// 1 frame (or subtitle), 0 end of stream, -1 aborted, or the codec error
// that passed the failure limit (report 33 raised).
int decoder_decode_frame(FFPlayer* ffp,
                         Decoder* d,
                         AVFrame* frame,
                         AVSubtitle* sub);
// Aborts the queue, wakes the frame queue, joins the thread, flushes.
void decoder_abort(Decoder* d, FrameQueue* fq);
// Frees the pending packet and the codec context.
void decoder_destroy(Decoder* d);

// Opens the stream's decoder (for audio also the audio device and the
// audio output thread; for video the refresh thread): 0 or a negative
// error.
int stream_component_open(FFPlayer* ffp, int stream_index);
void stream_component_close(FFPlayer* ffp, int stream_index);
// Sets abort, joins the read thread, closes every stream, the input, the
// queues and the state's locks.
void stream_close(FFPlayer* ffp);
// The queues, clocks and locks stream_close undoes: 0 or -1. The read
// thread's open calls this before stream_component_open.
int stream_state_init(FFPlayer* ffp);

// Builds the audio graph between the filter source parameters and the
// sink (with the volume filter when the volume is not 100).
int configure_audio_filters(FFPlayer* ffp,
                            const char* afilters,
                            int force_output_format);
// Builds `graph` for `frame` with the auto-rotation filters.
int configure_video_filters(FFPlayer* ffp,
                            AVFilterGraph* graph,
                            const char* vfilters,
                            AVFrame* frame);

// Decoder threads ("audio_decoder", "video_decoder", "subtitle_decoder"),
// each with the FFPlayer as argument.
int audio_thread(void* arg);
int video_thread(void* arg);
int subtitle_thread(void* arg);

// A picture the devices can take: 8-bit 4:2:0 planes, positive strides,
// sides 1..16384. Pictures with negative strides are copied into `frame`.
bool picture_for_device(AVFrame* frame);

#endif  // LORVAN_PLAYER_PLAYER_FF_DECODE_H_
