// Reads back an MP4 written by a test: streams, sizes, colour tags, every
// video time stamp with its key-frame flag, and the loudness of the audio.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <string>
#include <vector>

namespace kv::test {

struct Probe {
    bool ok = false;
    std::string video_codec, audio_codec;
    int width = 0, height = 0, profile = -1;
    int color_space = -1, color_range = -1, color_primaries = -1;
    int audio_rate = 0, audio_channels = 0;
    double duration_s = 0;            // of the file
    std::vector<double> video_pts_s;  // in file order
    std::vector<bool> video_key;
    double video_end_s = 0;           // last pts + its duration
    double audio_end_s = 0;
    double audio_rms = 0;             // decoded
    std::vector<std::uint8_t> first_frame_y;  // luma of the first decoded frame (row-major)
};

inline Probe probe_file(const std::string& path, bool decode_audio = true, bool decode_first_video = false)
{
    Probe p;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return p;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return p;
    }
    p.ok = true;
    p.duration_s = fmt->duration > 0 ? fmt->duration / double(AV_TIME_BASE) : 0;
    int vi = -1, ai = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVCodecParameters* c = fmt->streams[i]->codecpar;
        if (c->codec_type == AVMEDIA_TYPE_VIDEO && vi < 0) {
            vi = int(i);
            p.video_codec = avcodec_get_name(c->codec_id);
            p.width = c->width, p.height = c->height, p.profile = c->profile;
            p.color_space = c->color_space, p.color_range = c->color_range, p.color_primaries = c->color_primaries;
        } else if (c->codec_type == AVMEDIA_TYPE_AUDIO && ai < 0) {
            ai = int(i);
            p.audio_codec = avcodec_get_name(c->codec_id);
            p.audio_rate = c->sample_rate;
            p.audio_channels = c->ch_layout.nb_channels;
        }
    }
    AVCodecContext* adec = nullptr;
    if (ai >= 0 && decode_audio) {
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[ai]->codecpar->codec_id);
        adec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(adec, fmt->streams[ai]->codecpar);
        avcodec_open2(adec, codec, nullptr);
    }
    AVCodecContext* vdec = nullptr;
    if (vi >= 0 && decode_first_video) {
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[vi]->codecpar->codec_id);
        vdec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(vdec, fmt->streams[vi]->codecpar);
        avcodec_open2(vdec, codec, nullptr);
    }
    double sum = 0;
    long long n = 0;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        AVStream* st = fmt->streams[pkt->stream_index];
        double tb = av_q2d(st->time_base);
        if (pkt->stream_index == vi) {
            p.video_pts_s.push_back(pkt->pts * tb);
            p.video_key.push_back(pkt->flags & AV_PKT_FLAG_KEY);
            p.video_end_s = std::max(p.video_end_s, (pkt->pts + pkt->duration) * tb);
            if (vdec && p.first_frame_y.empty() && avcodec_send_packet(vdec, pkt) >= 0 &&
                avcodec_receive_frame(vdec, frame) >= 0) {
                for (int y = 0; y < frame->height; ++y)
                    p.first_frame_y.insert(p.first_frame_y.end(), frame->data[0] + y * frame->linesize[0],
                                           frame->data[0] + y * frame->linesize[0] + frame->width);
            }
        } else if (pkt->stream_index == ai) {
            p.audio_end_s = std::max(p.audio_end_s, (pkt->pts + pkt->duration) * tb);
            if (adec && avcodec_send_packet(adec, pkt) >= 0)
                while (avcodec_receive_frame(adec, frame) >= 0) {
                    for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
                        auto* s = reinterpret_cast<const float*>(frame->extended_data[c]);
                        for (int i = 0; i < frame->nb_samples; ++i)
                            sum += double(s[i]) * s[i];
                    }
                    n += frame->nb_samples * frame->ch_layout.nb_channels;
                }
        }
        av_packet_unref(pkt);
    }
    p.audio_rms = n ? std::sqrt(sum / double(n)) : 0;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    if (adec)
        avcodec_free_context(&adec);
    if (vdec)
        avcodec_free_context(&vdec);
    avformat_close_input(&fmt);
    return p;
}

}  // namespace kv::test
