#include "audio/devices.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/pulse_client.h"

namespace tolvenar::audio {

namespace {

constexpr std::string_view PREFIX = "pulse";

// What the engine asks of the server. It reads the microphone every 10 ms
// and keeps 40 ms of its own queued in the output ring, so the server's
// buffers can stay small: they add to every word's way from mouth to ear.
constexpr pa_usec_t CAPTURE_FRAGMENT_US = 5'000;
// Not smaller: a refill that comes later than the buffer lasts leaves the
// server playing silence. On a busy machine 15 ms ran dry several times a
// minute, a gap in every voice each time, where 20 ms rarely did.
constexpr pa_usec_t PLAYBACK_BUFFER_US = 20'000;
constexpr pa_usec_t PLAYBACK_REQUEST_US = 5'000;

enum class Direction : std::uint8_t { Capture, Render };

// What the stream callbacks see. Owned by the PulseStream, stable in memory.
struct CallbackState {
    DeviceLost lost;
    bool armed = false;    // set once the stream is ready: failures while opening are errors, not losses
    bool closing = false;  // set under the loop lock before our own disconnect
    CaptureFormat format = CaptureFormat::F32;
    unsigned channels = 1;
    SampleProducer capture_ring;
    SampleConsumer render_ring;
    PulseClient* client = nullptr;
    // The render stream's buffer at the server, and the least of it kept
    // queued with silence when the ring runs dry, in bytes.
    std::size_t buffer_bytes = 0;
    std::size_t floor_bytes = 0;
};

void mark_lost(CallbackState& state) {
    if (state.armed && !state.closing) state.lost->store(true, std::memory_order_release);
}

void on_stream_state(pa_stream* stream, void* userdata) {
    auto& state = *static_cast<CallbackState*>(userdata);
    const pa_stream_state_t s = pa_stream_get_state(stream);
    if (s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED) mark_lost(state);
    state.client->signal();
}

void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto& state = *static_cast<CallbackState*>(userdata);
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        if (data) {
            downmix_into(state.format, {static_cast<const std::uint8_t*>(data), bytes}, state.channels,
                         state.capture_ring);
        }
        pa_stream_drop(stream);  // a hole (no data) is dropped as well
    }
}

void on_write(pa_stream* stream, std::size_t bytes, void* userdata) {
    auto& state = *static_cast<CallbackState*>(userdata);
    // The server asks for what its buffer lacks, so it still holds the rest
    // for the device: that counts towards the engine's lead, and a short ring
    // is written as it is. Silence goes in only where the buffer would fall
    // below its floor, so that it never runs empty.
    const std::size_t held = state.buffer_bytes > bytes ? state.buffer_bytes - bytes : 0;
    std::size_t silence = state.floor_bytes > held ? state.floor_bytes - held : 0;
    while (bytes >= 8) {
        void* data = nullptr;
        std::size_t n = bytes;
        if (pa_stream_begin_write(stream, &data, &n) < 0 || !data) return;
        // The server may offer a larger buffer than it asked for; writing all
        // of it would pile latency up in the stream.
        n = std::min(n, bytes);
        n -= n % 8;
        std::span<float> out(static_cast<float*>(data), n / sizeof(float));
        const std::size_t got = state.render_ring.pop(out);
        const std::size_t quiet = std::min(out.size() - got, silence / sizeof(float));
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(got), quiet, 0.0f);
        silence -= quiet * sizeof(float);
        std::size_t used = (got + quiet) * sizeof(float);
        used -= used % 8;
        if (used == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        if (pa_stream_write(stream, data, used, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        bytes -= std::min(bytes, used);
        if (used < n) return;  // the ring is empty: the next request comes soon
    }
}

}  // namespace

class PulseStream {
public:
    explicit PulseStream(DeviceLost lost) : m_client([this] { mark_lost(m_state); }) {
        m_state.lost = std::move(lost);
        m_state.client = &m_client;
    }
    ~PulseStream() { close(); }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    CallbackState& state() { return m_state; }
    PulseClient& client() { return m_client; }

    // The loop lock is held on return until unlock() or close().
    Result<void> connect(const char* client_name) { return m_client.connect(client_name); }
    void await(pa_operation* op) { m_client.await(op); }

    Result<void> start_stream(Direction direction, const std::string& device, const pa_sample_spec& spec,
                               const pa_channel_map* map) {
        pa_context* context = m_client.context();
        m_stream = pa_stream_new(context, direction == Direction::Capture ? "microphone" : "output", &spec, map);
        if (!m_stream) return fail(Error{"Failed to build audio client: " + pa_text(context)});
        pa_stream_set_state_callback(m_stream, on_stream_state, &m_state);
        const auto bytes = [&](pa_usec_t us) { return static_cast<std::uint32_t>(pa_usec_to_bytes(us, &spec)); };
        constexpr auto server_default = static_cast<std::uint32_t>(-1);
        pa_buffer_attr attr{server_default, server_default, server_default, server_default, server_default};
        if (direction == Direction::Capture) {
            attr.fragsize = bytes(CAPTURE_FRAGMENT_US);
        } else {
            attr.tlength = bytes(PLAYBACK_BUFFER_US);
            attr.minreq = bytes(PLAYBACK_REQUEST_US);
            // Never paused for a refill: a refill that comes late loses what
            // it missed instead of delaying everything after it.
            attr.prebuf = 0;
        }
        // A device that goes away must fail the stream, not move it elsewhere.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                          PA_STREAM_START_UNMUTED);
        int rc;
        if (direction == Direction::Capture) {
            pa_stream_set_read_callback(m_stream, on_read, &m_state);
            rc = pa_stream_connect_record(m_stream, device.c_str(), &attr, flags);
        } else {
            pa_stream_set_write_callback(m_stream, on_write, &m_state);
            rc = pa_stream_connect_playback(m_stream, device.c_str(), &attr, flags, nullptr, nullptr);
        }
        if (rc < 0) return fail(Error{"Failed to initialize audio client: " + pa_text(context)});
        for (;;) {
            const pa_stream_state_t s = pa_stream_get_state(m_stream);
            if (s == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(s)) return fail(Error{"Failed to initialize audio client: " + pa_text(context)});
            m_client.wait();
        }
        m_state.armed = true;
        // The server may grant other sizes than asked (a device with a fixed
        // latency): the owner works with what it got.
        if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(m_stream)) {
            const auto us = [&](std::uint32_t b) { return static_cast<std::uint32_t>(pa_bytes_to_usec(b, &spec)); };
            m_granted = direction == Direction::Capture ? ServerBuffer{us(got->fragsize), us(got->fragsize)}
                                                        : ServerBuffer{us(got->tlength), us(got->minreq)};
            if (direction == Direction::Render) {
                m_state.buffer_bytes = got->tlength;
                m_state.floor_bytes = std::min<std::size_t>(got->minreq, got->tlength);
            }
        }
        return {};
    }

    ServerBuffer granted() const { return m_granted; }

    pa_context* context() { return m_client.context(); }
    void unlock() { m_client.unlock(); }

    void close() {
        m_client.close([this] {
            m_state.closing = true;
            if (!m_stream) return;
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        });
    }

private:
    CallbackState m_state;
    PulseClient m_client;
    pa_stream* m_stream = nullptr;
    ServerBuffer m_granted;
};

void PulseStreamDeleter::operator()(PulseStream* stream) const { delete stream; }

namespace {

struct Endpoint {
    bool found = false;
    std::string name;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

struct Lookup {
    PulseStream* owner;
    Endpoint* out;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto& l = *static_cast<Lookup*>(userdata);
    if (eol == 0 && info) {
        l.out->found = true;
        l.out->name = info->name;
        l.out->spec = info->sample_spec;
        l.out->map = info->channel_map;
    }
    l.owner->client().signal();
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto& l = *static_cast<Lookup*>(userdata);
    if (eol == 0 && info) {
        l.out->found = true;
        l.out->name = info->name;
        l.out->spec = info->sample_spec;
        l.out->map = info->channel_map;
    }
    l.owner->client().signal();
}

struct Defaults {
    PulseStream* owner;
    std::string source;
    std::string sink;
};

void on_server(pa_context*, const pa_server_info* info, void* userdata) {
    auto& d = *static_cast<Defaults*>(userdata);
    if (info) {
        if (info->default_source_name) d.source = info->default_source_name;
        if (info->default_sink_name) d.sink = info->default_sink_name;
    }
    d.owner->client().signal();
}

Endpoint find(PulseStream& s, Direction direction, const std::string& name) {
    Endpoint e;
    if (name.empty()) return e;
    Lookup l{&s, &e};
    if (direction == Direction::Capture)
        s.await(pa_context_get_source_info_by_name(s.context(), name.c_str(), on_source, &l));
    else
        s.await(pa_context_get_sink_info_by_name(s.context(), name.c_str(), on_sink, &l));
    return e;
}

// The chosen endpoint, or the server's default one; a named endpoint of the
// other direction is an error rather than a fallback.
Result<Endpoint> choose_endpoint(PulseStream& s, Direction direction, const std::optional<std::string>& id) {
    const Direction other = direction == Direction::Capture ? Direction::Render : Direction::Capture;
    if (id) {
        if (auto name = device_name_from_id(*id); name && !name->empty()) {
            Endpoint e = find(s, direction, *name);
            if (e.found) return e;
            if (find(s, other, *name).found)
                return fail(Error{direction == Direction::Capture ? "Device does not support input"
                                                                  : "Device does not support output"});
        }
    }
    Defaults d{&s, {}, {}};
    s.await(pa_context_get_server_info(s.context(), on_server, &d));
    Endpoint e = find(s, direction, direction == Direction::Capture ? d.source : d.sink);
    if (!e.found)
        return fail(Error{direction == Direction::Capture ? "there is no microphone" : "there is no audio output"});
    return e;
}

// Short names of the server's sample formats.
Result<const char*> format_name(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8: return "u8";
        case PA_SAMPLE_S16NE: return "i16";
        case PA_SAMPLE_S24NE: return "i24";
        case PA_SAMPLE_S24_32NE: return "i24";  // 32-bit containers with 24 valid bits
        case PA_SAMPLE_S32NE: return "i32";
        case PA_SAMPLE_FLOAT32NE: return "f32";
        default: return fail(Error{"Device audio format could not be mapped to a supported format"});
    }
}

}  // namespace

std::string device_id_for(std::string_view pulse_name) {
    return std::string(PREFIX) + ":" + std::string(pulse_name);
}

std::optional<std::string> device_name_from_id(std::string_view id) {
    const auto colon = id.find(':');
    if (colon == std::string_view::npos || colon != PREFIX.size()) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = id[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != PREFIX[i]) return std::nullopt;
    }
    return std::string(id.substr(colon + 1));
}

void downmix_into(CaptureFormat format, std::span<const std::uint8_t> bytes, unsigned channels,
                  SampleProducer& ring) {
    const unsigned frame = std::max(channels, 1u);
    const std::size_t width = format == CaptureFormat::I16 ? 2 : 4;
    const std::size_t frames = bytes.size() / (width * frame);
    const std::uint8_t* p = bytes.data();
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = -0.0f;
        for (unsigned c = 0; c < frame; ++c, p += width) {
            switch (format) {
                case CaptureFormat::I16: {
                    std::int16_t v;
                    std::memcpy(&v, p, 2);
                    sum += static_cast<float>(v) / 32768.0f;
                    break;
                }
                case CaptureFormat::I32: {
                    std::int32_t v;
                    std::memcpy(&v, p, 4);
                    sum += static_cast<float>(v) / 2147483648.0f;
                    break;
                }
                case CaptureFormat::F32: {
                    float v;
                    std::memcpy(&v, p, 4);
                    sum += v;
                    break;
                }
            }
        }
        const float mono = sum / static_cast<float>(frame);
        ring.push(std::span<const float>(&mono, 1));
    }
}

Result<Microphone> open_microphone(const std::optional<std::string>& device_id, DeviceLost lost) {
    PulseStreamHandle s(new PulseStream(std::move(lost)));
    TRY(s->connect("Tolvenar"));
    Endpoint e = TRY(choose_endpoint(*s, Direction::Capture, device_id));
    const char* name = TRY(format_name(e.spec.format));
    CaptureFormat format;
    if (e.spec.format == PA_SAMPLE_S16NE) format = CaptureFormat::I16;
    else if (e.spec.format == PA_SAMPLE_S32NE) format = CaptureFormat::I32;
    else if (e.spec.format == PA_SAMPLE_FLOAT32NE) format = CaptureFormat::F32;
    else return fail(Error{std::string("unsupported microphone format: ") + name});
    auto [producer, consumer] = make_sample_ring(e.spec.rate);
    s->state().format = format;
    s->state().channels = e.spec.channels;
    s->state().capture_ring = std::move(producer);
    TRY(s->start_stream(Direction::Capture, e.name, e.spec, &e.map));
    s->unlock();
    Microphone mic;
    mic.server = s->granted();
    mic.stream = std::move(s);
    mic.samples = std::move(consumer);
    mic.sample_rate = e.spec.rate;
    return mic;
}

Result<AudioOutput> open_audio_output(const std::optional<std::string>& device_id, DeviceLost lost) {
    PulseStreamHandle s(new PulseStream(std::move(lost)));
    TRY(s->connect("Tolvenar"));
    Endpoint e = TRY(choose_endpoint(*s, Direction::Render, device_id));
    auto [producer, consumer] = make_sample_ring(OUTPUT_RING_SAMPLES);
    s->state().render_ring = std::move(consumer);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, ENGINE_RATE, 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    TRY(s->start_stream(Direction::Render, e.name, spec, &map));
    s->unlock();
    AudioOutput out;
    out.server = s->granted();
    out.stream = std::move(s);
    out.samples = std::move(producer);
    return out;
}

namespace {

struct Listing {
    PulseStream* owner;
    std::vector<AudioDeviceEntry>* out;
};

void add_entry(Listing& l, const char* name, const char* description) {
    if (!name || !description || !*description) return;
    l.out->push_back({device_id_for(name), description});
}

std::vector<AudioDeviceEntry> list_devices(Direction direction) {
    std::vector<AudioDeviceEntry> out;
    PulseStream s(make_device_lost());
    if (!s.connect("Tolvenar")) return out;
    Listing l{&s, &out};
    if (direction == Direction::Capture) {
        s.await(pa_context_get_source_info_list(
            s.context(),
            [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                auto& l = *static_cast<Listing*>(userdata);
                if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX)
                    add_entry(l, info->name, info->description);
                l.owner->client().signal();
            },
            &l));
    } else {
        s.await(pa_context_get_sink_info_list(
            s.context(),
            [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                auto& l = *static_cast<Listing*>(userdata);
                if (eol == 0 && info) add_entry(l, info->name, info->description);
                l.owner->client().signal();
            },
            &l));
    }
    return out;
}

}  // namespace

std::vector<AudioDeviceEntry> list_input_devices() { return list_devices(Direction::Capture); }
std::vector<AudioDeviceEntry> list_output_devices() { return list_devices(Direction::Render); }

Resampler::Resampler(std::uint32_t rate) : m_ratio(static_cast<double>(rate) / ENGINE_RATE) {}

void Resampler::process(std::span<const float> x, std::vector<float>& out) {
    if (m_ratio == 1.0) {
        out.insert(out.end(), x.begin(), x.end());
        return;
    }
    const std::size_t n = x.size();
    if (n == 0) return;
    while (m_position <= static_cast<double>(n)) {
        const auto i = static_cast<std::size_t>(std::floor(m_position));
        const float a = i == 0 ? m_last : x[i - 1];
        const float b = i < n ? x[i] : a;
        out.push_back((b - a) * static_cast<float>(m_position - static_cast<double>(i)) + a);
        m_position += m_ratio;
    }
    m_position -= static_cast<double>(n);
    m_last = x[n - 1];
}

}  // namespace tolvenar::audio
