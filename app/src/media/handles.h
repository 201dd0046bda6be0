// Owners for the C handles of FFmpeg and TurboJPEG: one deleter per free
// function, one alias per type. Only forward declarations here; the deleters
// are defined in handles.cpp, so including this header pulls in no library.
#pragma once

#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwsContext;

namespace kv::media {

struct FormatInputDeleter { void operator()(AVFormatContext* p) const; };  // avformat_close_input
struct CodecContextDeleter { void operator()(AVCodecContext* p) const; };  // avcodec_free_context
struct FrameDeleter { void operator()(AVFrame* p) const; };                // av_frame_free
struct PacketDeleter { void operator()(AVPacket* p) const; };              // av_packet_free
struct SwsDeleter { void operator()(SwsContext* p) const; };               // sws_freeContext
struct AvioDeleter { void operator()(AVIOContext* p) const; };             // its buffer, then avio_context_free
struct TjDeleter { void operator()(void* handle) const; };                  // tjDestroy

using FormatInputPtr = std::unique_ptr<AVFormatContext, FormatInputDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using AvioPtr = std::unique_ptr<AVIOContext, AvioDeleter>;
using TjPtr = std::unique_ptr<void, TjDeleter>;  // a tjhandle

}  // namespace kv::media
