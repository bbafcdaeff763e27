#include "media/voice_recorder.h"

#include "diagnostics/print_hook.h"
#include "platform/preferences.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QPointer>

#include <chrono>
#include <mutex>

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/version.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vontu {

namespace {

const QString kCaptureFormatKey = QStringLiteral("voiceCaptureFormat");
const QString kCaptureInputKey = QStringLiteral("voiceCaptureInput");
constexpr auto kIdleWait = std::chrono::milliseconds(5);

// The capture devices (PulseAudio, ALSA, lavfi) come from a library opened here, at the first
// recording, rather than linked: it and what it needs would otherwise load at every start.
// Without it the inputs are unknown to FFmpeg and the recording fails with their error.
void registerDevicesOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = dlopen(VONTU_AVDEVICE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            printHook(QStringLiteral("[VoiceRecorder] capture devices unavailable: ") + QString::fromLocal8Bit(dlerror()));
            return;
        }
        using VersionFunction = unsigned (*)();
        using RegisterFunction = void (*)();
        const auto version = reinterpret_cast<VersionFunction>(dlsym(handle, "avdevice_version"));
        const auto registerAll = reinterpret_cast<RegisterFunction>(dlsym(handle, "avdevice_register_all"));
        if (!version || !registerAll || (version() >> 16) != LIBAVDEVICE_VERSION_MAJOR) {
            printHook(QStringLiteral("[VoiceRecorder] capture devices unavailable: %1 is not the build's version %2")
                          .arg(QLatin1String(VONTU_AVDEVICE_LIBRARY))
                          .arg(LIBAVDEVICE_VERSION_MAJOR));
            return;
        }
        registerAll();
    });
}

QString avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Everything FFmpeg holds for one recording; lives on the recording thread.
class AacWriter {
public:
    ~AacWriter() {
        av_audio_fifo_free(_fifo);
        swr_free(&_resampler);
        avcodec_free_context(&_encoder);
        avcodec_free_context(&_decoder);
        if (_output) {
            if (_output->pb) avio_closep(&_output->pb);
            avformat_free_context(_output);
        }
        if (_input) avformat_close_input(&_input);
    }

    bool openInput(const QList<VoiceCaptureInput>& inputs, QString* error) {
        for (const VoiceCaptureInput& in : inputs) {
            const AVInputFormat* format = av_find_input_format(in.format.toUtf8().constData());
            if (!format) {
                *error = QStringLiteral("no input format ") + in.format;
                continue;
            }
            const int opened = avformat_open_input(&_input, QFile::encodeName(in.name).constData(), format, nullptr);
            if (opened < 0) {
                *error = in.format + QStringLiteral(": ") + avErrorText(opened);
                continue;
            }
            if (avformat_find_stream_info(_input, nullptr) >= 0 && openDecoder()) return true;
            *error = in.format + QStringLiteral(": no audio stream");
            avformat_close_input(&_input);
        }
        return false;
    }

    bool openOutput(const QString& path, QString* error) {
        if (avformat_alloc_output_context2(&_output, nullptr, "ipod", QFile::encodeName(path).constData()) < 0 || !_output) {
            *error = QStringLiteral("no m4a muxer");
            return false;
        }
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        _encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!_encoder) {
            *error = QStringLiteral("no AAC encoder");
            return false;
        }
        av_channel_layout_default(&_encoder->ch_layout, 1);
        _encoder->sample_rate = VoiceRecorder::kSampleRate;
        _encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        _encoder->bit_rate = VoiceRecorder::kBitRate;
        _encoder->profile = FF_PROFILE_AAC_LOW;
        _encoder->time_base = AVRational{1, VoiceRecorder::kSampleRate};
        if (_output->oformat->flags & AVFMT_GLOBALHEADER) _encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(_encoder, codec, nullptr);
        if (rc < 0) {
            *error = QStringLiteral("AAC encoder: ") + avErrorText(rc);
            return false;
        }
        _stream = avformat_new_stream(_output, nullptr);
        if (!_stream || avcodec_parameters_from_context(_stream->codecpar, _encoder) < 0) {
            *error = QStringLiteral("no output stream");
            return false;
        }
        _stream->time_base = _encoder->time_base;
        rc = avio_open(&_output->pb, QFile::encodeName(path).constData(), AVIO_FLAG_WRITE);
        if (rc < 0 || avformat_write_header(_output, nullptr) < 0) {
            *error = QStringLiteral("cannot write ") + path;
            return false;
        }
        AVChannelLayout inLayout = _decoder->ch_layout;
        if (inLayout.nb_channels <= 0) av_channel_layout_default(&inLayout, 1);
        rc = swr_alloc_set_opts2(&_resampler, &_encoder->ch_layout, _encoder->sample_fmt, _encoder->sample_rate, &inLayout,
                                 _decoder->sample_fmt, _decoder->sample_rate, 0, nullptr);
        if (rc < 0 || swr_init(_resampler) < 0) {
            *error = QStringLiteral("no resampler");
            return false;
        }
        _fifo = av_audio_fifo_alloc(_encoder->sample_fmt, 1, _encoder->frame_size > 0 ? _encoder->frame_size : 1024);
        _headerWritten = true;
        return _fifo != nullptr;
    }

    // One packet of the input through decoder, resampler and encoder. False at the input's end or
    // on a read error.
    bool pump() {
        AVPacket* packet = av_packet_alloc();
        const int rc = av_read_frame(_input, packet);
        if (rc < 0) {
            av_packet_free(&packet);
            return false;
        }
        if (packet->stream_index == _streamIndex && avcodec_send_packet(_decoder, packet) >= 0) drainDecoder();
        av_packet_free(&packet);
        return true;
    }

    bool finish() {
        if (!_headerWritten) return false;
        avcodec_send_packet(_decoder, nullptr);
        drainDecoder();
        const int left = av_audio_fifo_size(_fifo);
        if (left > 0) encodeFromFifo(left);
        avcodec_send_frame(_encoder, nullptr);
        drainEncoder();
        return av_write_trailer(_output) >= 0 && _samplesWritten > 0;
    }

private:
    bool openDecoder() {
        const AVCodec* codec = nullptr;
        _streamIndex = av_find_best_stream(_input, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (_streamIndex < 0 || !codec) return false;
        _decoder = avcodec_alloc_context3(codec);
        if (!_decoder || avcodec_parameters_to_context(_decoder, _input->streams[_streamIndex]->codecpar) < 0) return false;
        return avcodec_open2(_decoder, codec, nullptr) >= 0;
    }

    void drainDecoder() {
        AVFrame* frame = av_frame_alloc();
        while (avcodec_receive_frame(_decoder, frame) == 0) {
            const int room = swr_get_out_samples(_resampler, frame->nb_samples);
            uint8_t* buffer = nullptr;
            if (room > 0 && av_samples_alloc(&buffer, nullptr, 1, room, _encoder->sample_fmt, 0) >= 0) {
                const int got = swr_convert(_resampler, &buffer, room, const_cast<const uint8_t**>(frame->extended_data),
                                            frame->nb_samples);
                if (got > 0) av_audio_fifo_write(_fifo, reinterpret_cast<void**>(&buffer), got);
                av_freep(&buffer);
            }
            av_frame_unref(frame);
            const int frameSize = _encoder->frame_size > 0 ? _encoder->frame_size : 1024;
            while (av_audio_fifo_size(_fifo) >= frameSize) encodeFromFifo(frameSize);
        }
        av_frame_free(&frame);
    }

    void encodeFromFifo(int samples) {
        AVFrame* frame = av_frame_alloc();
        frame->nb_samples = samples;
        frame->format = _encoder->sample_fmt;
        frame->sample_rate = _encoder->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &_encoder->ch_layout);
        if (av_frame_get_buffer(frame, 0) >= 0) {
            av_audio_fifo_read(_fifo, reinterpret_cast<void**>(frame->data), samples);
            frame->pts = _nextPts;
            _nextPts += samples;
            if (avcodec_send_frame(_encoder, frame) >= 0) drainEncoder();
            _samplesWritten += samples;
        }
        av_frame_free(&frame);
    }

    void drainEncoder() {
        AVPacket* packet = av_packet_alloc();
        while (avcodec_receive_packet(_encoder, packet) == 0) {
            av_packet_rescale_ts(packet, _encoder->time_base, _stream->time_base);
            packet->stream_index = _stream->index;
            av_interleaved_write_frame(_output, packet);
        }
        av_packet_free(&packet);
    }

    AVFormatContext* _input = nullptr;
    AVCodecContext* _decoder = nullptr;
    int _streamIndex = -1;
    AVFormatContext* _output = nullptr;
    AVCodecContext* _encoder = nullptr;
    AVStream* _stream = nullptr;
    SwrContext* _resampler = nullptr;
    AVAudioFifo* _fifo = nullptr;
    int64_t _nextPts = 0;
    qint64 _samplesWritten = 0;
    bool _headerWritten = false;
};

}  // namespace

struct VoiceRecorder::Session {
    std::atomic<bool> stopRequested{false};
    Completion<> ended;  // the recording thread has closed the file
};

VoiceRecorder::VoiceRecorder(QObject* parent) : QObject(parent) {}

VoiceRecorder::~VoiceRecorder() {
    finishThread();
}

void VoiceRecorder::finishThread() {
    if (_session) _session->stopRequested = true;
    if (_thread.joinable()) _thread.join();
}

QList<VoiceCaptureInput> VoiceRecorder::captureInputs() {
    const auto format = Preferences::instance().getString(kCaptureFormatKey);
    const auto name = Preferences::instance().getString(kCaptureInputKey);
    if (format && !format->isEmpty()) return {{*format, name.value_or(QStringLiteral("default"))}};
    return {{QStringLiteral("pulse"), QStringLiteral("default")}, {QStringLiteral("alsa"), QStringLiteral("default")}};
}

QCoro::Task<bool> VoiceRecorder::start(QString outputPath) {
    if (_recording || _started) co_return false;
    finishThread();
    registerDevicesOnce();
    _path = outputPath;
    _session = std::make_shared<Session>();
    Completion<bool> started;
    _started = started;
    const QList<VoiceCaptureInput> inputs = captureInputs();
    QPointer<VoiceRecorder> self(this);
    const auto session = _session;
    // The thread reports to the main loop through queued calls on the application object, so a
    // recorder gone meanwhile leaves only completions nobody waits for.
    _thread = std::thread([session, started, inputs, outputPath] {
        AacWriter writer;
        QString error;
        const bool ok = writer.openInput(inputs, &error) && writer.openOutput(outputPath, &error);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [started, ok, error] {
                if (!ok) printHook(QStringLiteral("[VOICE] recorder start failed: ") + error);
                started.complete(ok);
            },
            Qt::QueuedConnection);
        if (ok) {
            bool inputOpen = true;
            while (!session->stopRequested) {
                if (inputOpen) {
                    inputOpen = writer.pump();
                } else {
                    // A file input has ended; a device never does. Either way the stop ends the file.
                    std::this_thread::sleep_for(kIdleWait);
                }
            }
            if (!writer.finish()) printHook(QStringLiteral("[VOICE] recorder wrote no audio"));
        }
        const Completion<> ended = session->ended;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [ended] { ended.complete(); }, Qt::QueuedConnection);
    });
    const bool ok = co_await started;
    if (!self) co_return false;
    _started.reset();
    _recording = ok;
    if (!ok) finishThread();
    co_return ok;
}

QCoro::Task<std::optional<QString>> VoiceRecorder::stop() {
    QPointer<VoiceRecorder> self(this);
    if (_started) {
        const Completion<bool> pending = *_started;
        co_await pending;
        if (!self) co_return std::nullopt;
    }
    if (!_recording || !_session) co_return std::nullopt;
    _recording = false;
    _session->stopRequested = true;
    // The last frames and the trailer are written on the recording thread; the main loop waits
    // for its word rather than for a join.
    const Completion<> ended = _session->ended;
    co_await ended;
    if (!self) co_return std::nullopt;
    finishThread();
    if (!QFile::exists(_path) || QFile(_path).size() == 0) co_return std::nullopt;
    co_return _path;
}

}  // namespace vontu
