/*
 * Records microphone audio into an .m4a file through FFmpeg on a separate thread. start() launches
 * that thread, where an AacWriter opens the input and then the output, moves packets until the
 * session's stop flag is set, and finishes the file. Results travel back as queued calls on the
 * application object that complete a Completion, so the main event loop has to run while start()
 * or stop() waits. The shared Session carries the stop flag one way and the "ended" report the
 * other, and it outlives the recorder if the thread still needs it.
 */
#include "media/voice_recorder.h"

#include "diagnostics/print_hook.h"
#include "media/ffmpeg_library.h"
#include "platform/preferences.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QPointer>

#include <chrono>

namespace vontu {

namespace {

const QString kCaptureFormatKey = QStringLiteral("voiceCaptureFormat");
const QString kCaptureInputKey = QStringLiteral("voiceCaptureInput");
// Pause between looks at the stop flag once the input has ended, so that the waiting loop does not
// spin.
constexpr auto kIdleWait = std::chrono::milliseconds(5);

QString avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg().av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Everything FFmpeg holds for one recording; lives on the recording thread.
class AacWriter {
public:
    // Also runs after an open that failed halfway, so any pointer here may still be null; the
    // FFmpeg free functions accept that. The I/O context is closed before the format context
    // because avformat_free_context does not close the file itself.
    ~AacWriter() {
        ffmpeg().av_audio_fifo_free(_fifo);
        ffmpeg().swr_free(&_resampler);
        ffmpeg().avcodec_free_context(&_encoder);
        ffmpeg().avcodec_free_context(&_decoder);
        if (_output) {
            if (_output->pb) ffmpeg().avio_closep(&_output->pb);
            ffmpeg().avformat_free_context(_output);
        }
        if (_input) ffmpeg().avformat_close_input(&_input);
    }

    // Tries the inputs in order and keeps the first that has a decodable audio stream. Each
    // failure overwrites the error text, so when all of them fail the caller sees the reason of
    // the last one.
    bool openInput(const QList<VoiceCaptureInput>& inputs, QString* error) {
        for (const VoiceCaptureInput& in : inputs) {
            const AVInputFormat* format = ffmpeg().av_find_input_format(in.format.toUtf8().constData());
            if (!format) {
                *error = QStringLiteral("no input format ") + in.format;
                continue;
            }
            const int opened = ffmpeg().avformat_open_input(&_input, QFile::encodeName(in.name).constData(), format, nullptr);
            if (opened < 0) {
                *error = in.format + QStringLiteral(": ") + avErrorText(opened);
                continue;
            }
            if (ffmpeg().avformat_find_stream_info(_input, nullptr) >= 0 && openDecoder()) return true;
            *error = in.format + QStringLiteral(": no audio stream");
            // Closing also resets _input to null, so the next candidate opens into a fresh
            // context.
            ffmpeg().avformat_close_input(&_input);
        }
        return false;
    }

    // Needs a successful openInput() first: the resampler is set up from the decoder's format,
    // rate and channel layout.
    bool openOutput(const QString& path, QString* error) {
        if (ffmpeg().avformat_alloc_output_context2(&_output, nullptr, "ipod", QFile::encodeName(path).constData()) < 0 || !_output) {
            *error = QStringLiteral("no m4a muxer");
            return false;
        }
        const AVCodec* codec = ffmpeg().avcodec_find_encoder(AV_CODEC_ID_AAC);
        _encoder = codec ? ffmpeg().avcodec_alloc_context3(codec) : nullptr;
        if (!_encoder) {
            *error = QStringLiteral("no AAC encoder");
            return false;
        }
        ffmpeg().av_channel_layout_default(&_encoder->ch_layout, 1);
        _encoder->sample_rate = VoiceRecorder::kSampleRate;
        _encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        _encoder->bit_rate = VoiceRecorder::kBitRate;
        _encoder->profile = FF_PROFILE_AAC_LOW;
        _encoder->time_base = AVRational{1, VoiceRecorder::kSampleRate};
        // MP4-type files keep the codec configuration in the file header instead of in the
        // packets. The encoder has to know this before it is opened, since it builds that
        // configuration while opening.
        if (_output->oformat->flags & AVFMT_GLOBALHEADER) _encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = ffmpeg().avcodec_open2(_encoder, codec, nullptr);
        if (rc < 0) {
            *error = QStringLiteral("AAC encoder: ") + avErrorText(rc);
            return false;
        }
        _stream = ffmpeg().avformat_new_stream(_output, nullptr);
        // The parameters are copied only after avcodec_open2, when the encoder's extradata and
        // frame size exist; the header written below depends on them.
        if (!_stream || ffmpeg().avcodec_parameters_from_context(_stream->codecpar, _encoder) < 0) {
            *error = QStringLiteral("no output stream");
            return false;
        }
        _stream->time_base = _encoder->time_base;
        rc = ffmpeg().avio_open(&_output->pb, QFile::encodeName(path).constData(), AVIO_FLAG_WRITE);
        if (rc < 0 || ffmpeg().avformat_write_header(_output, nullptr) < 0) {
            *error = QStringLiteral("cannot write ") + path;
            return false;
        }
        AVChannelLayout inLayout = _decoder->ch_layout;
        // Some inputs report no channel count; they are taken as mono so that the resampler has a
        // definite layout to convert from.
        if (inLayout.nb_channels <= 0) ffmpeg().av_channel_layout_default(&inLayout, 1);
        rc = ffmpeg().swr_alloc_set_opts2(&_resampler, &_encoder->ch_layout, _encoder->sample_fmt, _encoder->sample_rate, &inLayout,
                                 _decoder->sample_fmt, _decoder->sample_rate, 0, nullptr);
        if (rc < 0 || ffmpeg().swr_init(_resampler) < 0) {
            *error = QStringLiteral("no resampler");
            return false;
        }
        // The size is only a starting capacity, as the FIFO grows on write. A frame_size of 0
        // means the encoder sets no fixed size, and 1024 samples are used instead.
        _fifo = ffmpeg().av_audio_fifo_alloc(_encoder->sample_fmt, 1, _encoder->frame_size > 0 ? _encoder->frame_size : 1024);
        _headerWritten = true;
        return _fifo != nullptr;
    }

    // One packet of the input through decoder, resampler and encoder. False at the input's end or
    // on a read error.
    bool pump() {
        // The read can block until the device delivers data, and the thread checks the stop flag
        // only between calls, so a stop takes effect after the current packet. Packets of other
        // streams, or ones the decoder refuses, are dropped and still count as success.
        AVPacket* packet = ffmpeg().av_packet_alloc();
        const int rc = ffmpeg().av_read_frame(_input, packet);
        if (rc < 0) {
            ffmpeg().av_packet_free(&packet);
            return false;
        }
        if (packet->stream_index == _streamIndex && ffmpeg().avcodec_send_packet(_decoder, packet) >= 0) drainDecoder();
        ffmpeg().av_packet_free(&packet);
        return true;
    }

    // Flushes the stages in the order the audio flows: decoder, FIFO remainder, encoder, trailer.
    // Flushing the encoder earlier would lose the tail, because it takes no more frames after the
    // null one. False when the trailer fails or no sample was encoded.
    bool finish() {
        if (!_headerWritten) return false;
        ffmpeg().avcodec_send_packet(_decoder, nullptr);
        drainDecoder();
        const int left = ffmpeg().av_audio_fifo_size(_fifo);
        // The last frame may be shorter than the encoder's frame size; FFmpeg permits that for the
        // final frame only.
        if (left > 0) encodeFromFifo(left);
        ffmpeg().avcodec_send_frame(_encoder, nullptr);
        drainEncoder();
        return ffmpeg().av_write_trailer(_output) >= 0 && _samplesWritten > 0;
    }

private:
    // FFmpeg picks the best audio stream and its decoder together; the stream index is kept so
    // that pump() can filter packets by it.
    bool openDecoder() {
        const AVCodec* codec = nullptr;
        _streamIndex = ffmpeg().av_find_best_stream(_input, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (_streamIndex < 0 || !codec) return false;
        _decoder = ffmpeg().avcodec_alloc_context3(codec);
        if (!_decoder || ffmpeg().avcodec_parameters_to_context(_decoder, _input->streams[_streamIndex]->codecpar) < 0) return false;
        return ffmpeg().avcodec_open2(_decoder, codec, nullptr) >= 0;
    }

    // Decoded frames come in whatever size the input uses, while AAC wants fixed ones, so the FIFO
    // sits between them. With 44100 Hz input and two frames of 700 samples, the first leaves 700
    // waiting; the second makes 1400, of which 1024 are encoded and 376 stay for later.
    void drainDecoder() {
        AVFrame* frame = ffmpeg().av_frame_alloc();
        while (ffmpeg().avcodec_receive_frame(_decoder, frame) == 0) {
            // An upper bound that includes samples the resampler still holds from earlier calls;
            // the number really produced is "got", and only that many go into the FIFO.
            const int room = ffmpeg().swr_get_out_samples(_resampler, frame->nb_samples);
            uint8_t* buffer = nullptr;
            if (room > 0 && ffmpeg().av_samples_alloc(&buffer, nullptr, 1, room, _encoder->sample_fmt, 0) >= 0) {
                const int got = ffmpeg().swr_convert(_resampler, &buffer, room, const_cast<const uint8_t**>(frame->extended_data),
                                            frame->nb_samples);
                if (got > 0) ffmpeg().av_audio_fifo_write(_fifo, reinterpret_cast<void**>(&buffer), got);
                ffmpeg().av_freep(&buffer);
            }
            ffmpeg().av_frame_unref(frame);
            const int frameSize = _encoder->frame_size > 0 ? _encoder->frame_size : 1024;
            while (ffmpeg().av_audio_fifo_size(_fifo) >= frameSize) encodeFromFifo(frameSize);
        }
        ffmpeg().av_frame_free(&frame);
    }

    // The caller makes sure that the FIFO holds at least this many samples.
    void encodeFromFifo(int samples) {
        AVFrame* frame = ffmpeg().av_frame_alloc();
        frame->nb_samples = samples;
        frame->format = _encoder->sample_fmt;
        frame->sample_rate = _encoder->sample_rate;
        ffmpeg().av_channel_layout_copy(&frame->ch_layout, &_encoder->ch_layout);
        if (ffmpeg().av_frame_get_buffer(frame, 0) >= 0) {
            ffmpeg().av_audio_fifo_read(_fifo, reinterpret_cast<void**>(frame->data), samples);
            // The encoder's time base is one sample, so timestamps are plain sample counts: full
            // frames get 0, 1024, 2048 and so on.
            frame->pts = _nextPts;
            _nextPts += samples;
            if (ffmpeg().avcodec_send_frame(_encoder, frame) >= 0) drainEncoder();
            _samplesWritten += samples;
        }
        ffmpeg().av_frame_free(&frame);
    }

    // An encoder may hold frames back and return several packets later, so this reads until it has
    // none ready. After the null frame sent by finish() it empties the encoder completely.
    void drainEncoder() {
        AVPacket* packet = ffmpeg().av_packet_alloc();
        while (ffmpeg().avcodec_receive_packet(_encoder, packet) == 0) {
            // Writing the header may have changed the stream's time base from the one requested,
            // so timestamps are converted from the encoder's.
            ffmpeg().av_packet_rescale_ts(packet, _encoder->time_base, _stream->time_base);
            packet->stream_index = _stream->index;
            ffmpeg().av_interleaved_write_frame(_output, packet);
        }
        ffmpeg().av_packet_free(&packet);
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
    // Guards the trailer, which FFmpeg allows only after a header was written.
    bool _headerWritten = false;
};

}  // namespace

// Shared by the recorder and its thread. The flag is atomic because the main thread sets it while
// the recording thread polls it.
struct VoiceRecorder::Session {
    std::atomic<bool> stopRequested{false};
    Completion<> ended;  // the recording thread has closed the file
};

VoiceRecorder::VoiceRecorder(QObject* parent) : QObject(parent) {}

VoiceRecorder::~VoiceRecorder() {
    finishThread();
}

// Blocks until the recording thread returns. That cannot deadlock with the main loop, since the
// thread only posts its reports and never waits for them to be handled. Does nothing when no
// thread is running.
void VoiceRecorder::finishThread() {
    if (_session) _session->stopRequested = true;
    if (_thread.joinable()) _thread.join();
}

// A stored input name counts only together with a stored format; a format without a name gets
// "default".
QList<VoiceCaptureInput> VoiceRecorder::captureInputs() {
    const auto format = Preferences::instance().getString(kCaptureFormatKey);
    const auto name = Preferences::instance().getString(kCaptureInputKey);
    if (format && !format->isEmpty()) return {{*format, name.value_or(QStringLiteral("default"))}};
    return {{QStringLiteral("pulse"), QStringLiteral("default")}, {QStringLiteral("alsa"), QStringLiteral("default")}};
}

QCoro::Task<bool> VoiceRecorder::start(QString outputPath) {
    // _started is set while an earlier start still waits for its thread, so a second call is
    // refused then as well as during a recording.
    if (_recording || _started) co_return false;
    // A std::thread that is still joinable must not be assigned over, as that terminates the
    // program.
    finishThread();
    // The libraries are opened at the first recording; without them nothing is started.
    QString unavailable;
    if (!registerFfmpegDevices(&unavailable)) {
        printHook(QStringLiteral("[VOICE] recorder start failed: ") + unavailable);
        co_return false;
    }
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
            // A stop requested while the input was still opening is seen here before the first
            // packet; finish() still runs and ends the file.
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
    // The recorder may have been destroyed during the wait, so no member may be touched before
    // this check.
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
    // Cleared before the wait, so a second stop() arriving meanwhile returns none at once.
    _recording = false;
    _session->stopRequested = true;
    // The last frames and the trailer are written on the recording thread; the main loop waits
    // for its word rather than for a join.
    const Completion<> ended = _session->ended;
    co_await ended;
    if (!self) co_return std::nullopt;
    // The "ended" report is posted while the writer still exists. Joining waits for its
    // destructor, which closes the file, before the size is read below.
    finishThread();
    if (!QFile::exists(_path) || QFile(_path).size() == 0) co_return std::nullopt;
    co_return _path;
}

}  // namespace vontu
