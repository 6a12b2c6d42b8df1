/*
 * Reports the user's presence to the web service again and again and stores what the answers say.
 * presence_loop copies the shared inputs, waits out the interval and calls attempt, which posts a
 * signed body, reads the answer, stores it through apply_seen and may then upload a crash report.
 * Posts and file reads go through task::run_blocking, so the coroutine only awaits them. In
 * PresenceState the inputs and the held handle have a mutex each, and the counters are atomic. A
 * signature and the body around it must be built from the same values and the same stamp.
 */
#include "presence/presence.h"

#include <sys/utsname.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "documents/document_text.h"
#include "identity/id_text.h"
#include "presence/crash_report.h"
#include "task/blocking.h"
#include "task/timer.h"
#include "text/handle.h"
#include "text/text_rules.h"
#include "util/formats.h"
#include "util/page_links.h"
#include "util/stamp.h"
#include "util/strict_json.h"
#include "web/abuse_report.h"
#include "web/requests.h"

namespace tolvenar::presence {
namespace {

using Json = nlohmann::json;
using Kind = util::JsonValue::Kind;

// These paths reach the blocking jobs as views, and a job may outlive an aborted task, so they
// have to be static text.
constexpr std::string_view PRESENCE_PATH = "api/presencia";
constexpr std::string_view CRASH_PATH = "api/fallos";
// Each label is the first field of the signed statement for its kind of request.
constexpr std::string_view PRESENCE_LABEL = "tolvenar-presencia/2";
constexpr std::string_view FORGET_LABEL = "tolvenar-presencia/1";
constexpr std::string_view CRASH_LABEL = "tolvenar-fallo/1";
constexpr std::uint64_t PRESENCE_VERSION = 2;
// The system's name where a label is missing.
constexpr std::string_view SYSTEM_NAME = "linux";
constexpr std::size_t SYSTEM_LABEL_MAX_CHARS = 48;
constexpr std::size_t NAME_MAX_CHARS = 32;
constexpr std::size_t PLACE_MAX_CHARS = 160;
constexpr std::size_t MESSAGE_MAX_CHARS = 400;

constexpr auto PACE_IN_ROOM = std::chrono::seconds(300);
constexpr auto PACE_OUT_OF_ROOM = std::chrono::seconds(600);
constexpr auto PACE_AFTER_FAILURE = std::chrono::seconds(60);
constexpr auto PACE_AFTER_CHANGE = std::chrono::seconds(10);
// A pace from the service is clamped to this range, not refused: 5 becomes 10 and 900 becomes 60.
constexpr std::uint64_t PACE_MIN_SECONDS = 10;
constexpr std::uint64_t PACE_MAX_SECONDS = 60;

constexpr std::uint32_t WINDOWS_11_FIRST_BUILD = 22000;

bool blank(std::string_view text) { return text::trim_white_space(text).empty(); }

std::string as_text(std::uint64_t value) { return std::to_string(value); }

// The unsigned value of a member, when it is one.
std::optional<std::uint64_t> unsigned_of(const util::JsonValue& value) {
    if (value.kind != Kind::Unsigned) return std::nullopt;
    return value.unsigned_value;
}

struct Attempt {
    bool answered = false;
    std::optional<StoredWait> wait;
};

// The task's own state, kept for its life.
struct Heartbeat {
    std::shared_ptr<PresenceState> state;
    std::shared_ptr<const settings_store::IdentityKey> identity;
    std::shared_ptr<gui::GuiContext> context;
    PresenceOptions options;
    // Empty until the first attempt, which therefore goes out without waiting.
    std::optional<PresenceInputs> previous;  // the inputs of the previous attempt
    task::SteadyTime previous_end{};
    StoredWait wait = NoPace{};
    std::string page_text;                  // the page address the cached one was made from
    util::SharedPageEndpoint page;  // shared with a request still running

    void repaint() const {
        if (context) context->request_repaint();
    }
};

using Posted = Result<web::PostAnswer, CoreError>;

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<Posted> post_on_pool(util::SharedPageEndpoint page, std::string_view path, std::string body) {
    // The job owns what it touches: an abort leaves it to finish alone.
    auto job = [page = std::move(page), path, body = std::move(body)] { return web::post_json(*page, path, body); };
    // Built apart from its co_await: g++ 12 destroys such a temporary twice.
    auto waiting = task::run_blocking(std::move(job));
    co_return co_await std::move(waiting);
}

// None stands for a file that cannot be opened and for one whose reading breaks off. An empty file
// gives an empty text, which read_crash_marker then turns down.
asio::awaitable<std::optional<std::string>> read_marker_on_pool(std::filesystem::path path) {
    auto job = [path = std::move(path)]() -> std::optional<std::string> {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) return std::nullopt;
        return std::move(text).str();
    };
    auto waiting = task::run_blocking(std::move(job));
    co_return co_await std::move(waiting);
}

// Offers the pending crash report after an answer; the marker goes once
// the service has taken it, or refused it for good.
asio::awaitable<void> upload_crash_report(Heartbeat& beat) {
    // The heartbeat lives in the frame of presence_loop, so this reference stays valid across the
    // awaits below.
    const auto& folder = beat.options.data_dir;
    if (!folder) co_return;
    auto reading = read_marker_on_pool(*folder / CRASH_MARKER_NAME);
    const std::optional<std::string> text = co_await std::move(reading);
    if (!text) co_return;
    const std::optional<CrashReport> report = read_crash_marker(*text);
    if (!report) co_return;
    auto posting = post_on_pool(beat.page, CRASH_PATH, crash_request_body(*beat.identity, *report));
    const Posted answer = co_await std::move(posting);
    if (!answer) co_return;
    const std::uint16_t status = answer->status;
    // These three statuses are final. A failed post or another status, such as 500, keeps the
    // marker, and a later answered report offers it again.
    if (status == 200 || status == 400 || status == 403) discard_pending_crash_report(folder);
}

// One report with the inputs copied at the start of the pass.
asio::awaitable<void> attempt(Heartbeat& beat, const PresenceInputs& inputs) {
    // The address is read for each attempt, so a change takes effect at the next one, and the
    // endpoint is rebuilt only when the text differs.
    std::string address = util::page_base_url();
    if (!beat.page || address != beat.page_text) {
        auto page = util::normalize_page_url(address);
        if (!page) {
            // Nothing is sent for an address that cannot be normalized. The cached page and its
            // text stay as they were, so the same address is tried again next time.
            beat.wait = AfterFailure{};
            co_return;
        }
        beat.page = page.release_value();
        beat.page_text = std::move(address);
    }
    beat.wait = AfterFailure{};  // an answer replaces it
    std::string body = presence_request_body(*beat.identity, inputs, beat.options.program_version,
                                             beat.options.os_label);
    // Taken before the post, because the answer may describe a state older than its arrival.
    const task::SteadyTime sent_at = co_await task::steady_now();
    auto posting = post_on_pool(beat.page, PRESENCE_PATH, std::move(body));
    const Posted answer = co_await std::move(posting);
    // A failed post, another status or an unreadable body leaves AfterFailure standing: the next
    // attempt comes after 60 seconds, or after 10 if the inputs change.
    if (!answer || answer->status != 200) co_return;
    const std::optional<Seen> seen = read_seen(answer->body);
    if (!seen) co_return;
    beat.wait = seen->pace > 0 ? StoredWait(PaceSeconds{seen->pace}) : StoredWait(NoPace{});
    if (apply_seen(*beat.state, *seen, sent_at)) beat.repaint();
    // The upload comes last and leaves the wait alone, so its failure does not alter the pace.
    if (inputs.share_crashes) co_await upload_crash_report(beat);
}

// Takes the heartbeat by value, so that the coroutine frame owns it for the life of the task. The
// loop has no exit of its own.
asio::awaitable<void> presence_loop(Heartbeat beat) {
    PresenceState& state = *beat.state;
    for (;;) {
        PresenceInputs inputs;
        {
            // The whole pass works on this one copy, and the lock is released before the first
            // co_await.
            std::lock_guard lock(state.input_mutex);
            inputs = state.inputs;
        }
        if (blank(inputs.name)) {
            // There is no deadline here, only the signal. As one signal is kept, a change made
            // between the copy and this wait is not lost.
            co_await state.changed.notified();
            continue;
        }
        if (beat.previous) {
            const bool changed = inputs != *beat.previous;
            // Counted from the end of the attempt, so a slow request is not followed at once by
            // another. In a room with no pace set the wait is 300 seconds; a new name after 40
            // seconds shortens it to 10, which has already passed, so the report goes out at once.
            // Since the comparison is with the inputs last tried, undoing a change brings the long
            // wait back.
            const task::SteadyTime deadline = beat.previous_end + presence_interval(beat.wait, changed, inputs.in_room);
            if (co_await task::steady_now() < deadline) {
                // A change starts the pass again with the interval chosen anew.
                auto waiting = task::with_deadline(deadline, state.changed.notified());
                (void)co_await std::move(waiting);
                continue;
            }
        }
        co_await attempt(beat, inputs);
        // Done whatever the result, so failed attempts are spaced out too. The move has to come
        // after the attempt, which reads the inputs by reference.
        beat.previous = std::move(inputs);
        beat.previous_end = co_await task::steady_now();
    }
}

}  // namespace

// The returned handle and the heartbeat share one record. Its name starts empty, so the loop sends
// nothing until the caller fills in a name and signals the change.
PresenceTask start_presence_task(task::Runtime& runtime, std::shared_ptr<const settings_store::IdentityKey> identity,
                                 std::shared_ptr<gui::GuiContext> context, PresenceOptions options) {
    PresenceTask made{std::make_shared<PresenceState>(), std::make_unique<task::TaskSet>(runtime.executor()), {}};
    Heartbeat beat;
    beat.state = made.state;
    beat.identity = std::move(identity);
    beat.context = std::move(context);
    beat.options = std::move(options);
    made.task->spawn(presence_loop(std::move(beat)));
    return made;
}

asio::awaitable<void> presence_delete_task(std::string page_address,
                                           std::shared_ptr<const settings_store::IdentityKey> identity) {
    auto job = [page_address = std::move(page_address), identity = std::move(identity)] {
        auto page = util::normalize_page_url(page_address);
        if (!page) return;
        const std::string id = identity::id_text(identity->user_id());
        const std::uint64_t stamp = util::take_stamp();
        // The stamp is taken once, as the body must carry the same id and stamp that were signed.
        const std::string statement = web::statement_text({FORGET_LABEL, id, as_text(stamp), "borrar"});
        Json body = Json::object();
        body["borrar"] = true;
        body["firma"] = web::statement_signature_hex(*identity, statement);
        body["hora"] = stamp;
        body["id"] = id;
        // Success or not, nothing follows: the old identity is gone.
        (void)web::post_json(**page, PRESENCE_PATH, web::compact_json(body));
    };
    auto waiting = task::run_blocking(std::move(job));
    co_await std::move(waiting);
}

#pragma GCC diagnostic pop

// A count of 0 is not the same as none: it means that usage is shared but no answer has brought a
// count yet, or that the service said 0.
std::optional<std::uint64_t> presence_usage_seconds(PresenceState& state) {
    bool shared = false;
    {
        std::lock_guard lock(state.input_mutex);
        shared = state.inputs.share_usage;
    }
    if (!shared) return std::nullopt;
    return state.usage_seconds.load();
}

// A pace from the service wins even over a change of inputs: with a pace of 30 the wait is 30
// seconds in every case. Without one, a change comes before a failure, giving 10 seconds instead
// of 60.
std::chrono::seconds presence_interval(const StoredWait& wait, bool changed, bool in_room) {
    if (const auto* pace = std::get_if<PaceSeconds>(&wait)) {
        const std::uint64_t seconds = std::clamp(pace->seconds, PACE_MIN_SECONDS, PACE_MAX_SECONDS);
        return std::chrono::seconds(seconds);
    }
    if (changed) return PACE_AFTER_CHANGE;
    if (std::holds_alternative<AfterFailure>(wait)) return PACE_AFTER_FAILURE;
    return in_room ? PACE_IN_ROOM : PACE_OUT_OF_ROOM;
}

std::string os_label(const std::filesystem::path& os_release) {
    std::ifstream in(os_release);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        std::string_view value = text::trim_ascii_white_space(std::string_view(line).substr(12));
        // One pair of matching quotes is taken off, while a lone quote stays. An empty value does
        // not end the search; the next lines are still read.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return std::string(value);
    }
    // A file that cannot be opened ends up here too, as its first getline fails. If uname also
    // fails the label is empty, and presence_request_body puts "linux" in its place.
    utsname names{};
    if (::uname(&names) != 0) return std::string();
    return std::string(names.sysname) + " " + names.release;
}

std::string windows_label_from_build(std::optional<std::string_view> build_number) {
    if (!build_number) return "Windows";
    std::string_view digits = text::trim_white_space(*build_number);
    // from_chars accepts no plus sign, so one is removed by hand: "+22000" reads as 22000, while
    // "++22000" is unreadable.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t build = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), build);
    // The digits must fill the whole text and fit 32 bits, so "22000a" and "4294967296" both give
    // plain "Windows".
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return "Windows";
    const char* name = build >= WINDOWS_11_FIRST_BUILD ? "Windows 11" : "Windows 10";
    return std::string(name) + " (" + std::to_string(build) + ")";
}

// Two shapes are accepted: an object with the named keys, or an array of two to four items in the
// order sala, nuevas, espera, arroba. For example, [120,3,30] means 120 usage seconds, 3 new items
// and a pace of 30.
std::optional<Seen> read_seen(std::string_view body) {
    const auto tree = util::parse_json_tree(body);
    if (!tree) return std::nullopt;
    const util::JsonValue* sala = nullptr;
    const util::JsonValue* nuevas = nullptr;
    const util::JsonValue* espera = nullptr;
    const util::JsonValue* arroba = nullptr;
    if (tree->kind == Kind::Object) {
        for (const util::JsonMember& member : tree->members) {
            // Finds the pointer that belongs to the key, so that one already filled reveals a
            // repeated key. Unknown keys are passed over.
            const util::JsonValue** slot = member.key == "sala"     ? &sala
                                           : member.key == "nuevas" ? &nuevas
                                           : member.key == "espera" ? &espera
                                           : member.key == "arroba" ? &arroba
                                                                    : nullptr;
            if (!slot) continue;
            if (*slot) return std::nullopt;  // given twice
            *slot = &member.value;
        }
    } else if (tree->kind == Kind::Array && tree->items.size() >= 2 && tree->items.size() <= 4) {
        const auto& items = tree->items;
        sala = &items[0];
        nuevas = &items[1];
        if (items.size() > 2) espera = &items[2];
        if (items.size() > 3) arroba = &items[3];
    } else {
        return std::nullopt;
    }
    if (!sala || !nuevas) return std::nullopt;
    Seen seen;
    const auto usage = unsigned_of(*sala);
    const auto items = unsigned_of(*nuevas);
    // The counter of new items has 32 bits, so a larger number refuses the whole answer instead of
    // being cut.
    if (!usage || !items || *items > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    seen.usage_seconds = *usage;
    seen.new_items = static_cast<std::uint32_t>(*items);
    if (espera) {
        const auto pace = unsigned_of(*espera);
        // An "espera" that is present must be an unsigned number, so null refuses the answer,
        // while 0 is accepted as no pace.
        if (!pace) return std::nullopt;
        seen.pace = *pace;
    }
    if (arroba) {
        // The outer optional is empty for a malformed value, which refuses the whole answer; the
        // inner one is empty when there is no handle. A handle without a name is still passed on.
        auto held = web::read_held_handle(*arroba);
        if (!held) return std::nullopt;
        // A name that breaks the handle rule is no name the App may store.
        if (*held && (!(*held)->name || text::check_handle_format(*(*held)->name))) seen.handle = std::move(*held);
    }
    return seen;
}

bool apply_seen(PresenceState& state, const Seen& seen, task::SteadyTime sent_at) {
    bool look = false;
    if (seen.handle) {
        {
            std::lock_guard lock(state.handle_mutex);
            // Replaces an earlier handle that the App has not taken yet.
            state.held = ReportedHandle{*seen.handle, sent_at};
        }
        state.held_waiting.store(true, std::memory_order_release);
        look = true;
    }
    // A new total replaces the old one and by itself does not ask for a repaint.
    state.usage_seconds.store(seen.usage_seconds);
    if (seen.new_items > 0) {
        // Added, not stored, because earlier items may still be waiting: 2 and then 3 leave 5.
        state.new_items.fetch_add(seen.new_items);
        look = true;
    }
    return look;
}

// The fields are present whatever the user shares. With all three flags off, version, sistema and
// nombre are empty and sala is false.
std::string presence_request_body(const settings_store::IdentityKey& identity, const PresenceInputs& inputs,
                                  std::string_view program_version, std::string_view os_label) {
    const std::string datos = web::optional_data_list(inputs.share_usage, inputs.share_device, inputs.share_crashes);
    // Being in a room counts as usage, so it is reported only while usage is shared.
    const bool sala = inputs.in_room && inputs.share_usage;
    std::string version;
    std::string sistema;
    if (inputs.share_device) {
        // A program version that cannot be parsed leaves the field empty and does not stop the
        // report.
        if (const auto parsed = util::parse_version(program_version)) util::fmt_version(*parsed, version);
        sistema = documents::cut_printable_text(os_label, SYSTEM_LABEL_MAX_CHARS);
        if (sistema.empty()) sistema = SYSTEM_NAME;
    }
    const bool shares_any = inputs.share_usage || inputs.share_device || inputs.share_crashes;
    const std::string nombre = shares_any ? documents::cut_printable_text(inputs.name, NAME_MAX_CHARS) : std::string();
    const std::string id = identity::id_text(identity.user_id());
    const std::uint64_t stamp = util::take_stamp();
    // Signs the values after they were cut and blanked, exactly as the body sends them; only sala
    // differs in form, "1" or "0" here and a boolean there. A field changed in one place must be
    // changed in the other, or the signature no longer matches the body.
    const std::string statement =
        web::statement_text({PRESENCE_LABEL, id, as_text(stamp), datos, sala ? "1" : "0", version, sistema, nombre});
    Json body = Json::object();
    body["datos"] = datos;
    body["firma"] = web::statement_signature_hex(identity, statement);
    body["hora"] = stamp;
    body["id"] = id;
    body["nombre"] = nombre;
    body["sala"] = sala;
    body["sistema"] = sistema;
    body["v"] = PRESENCE_VERSION;
    body["version"] = version;
    return web::compact_json(body);
}

// Three lines, each ended by a newline, hold the time, the version and the place; everything after
// them is the message, which may be empty. "1234\n1.2.0\nmain\nboom\nmore" gives the message "boom
// · more".
std::optional<CrashReport> read_crash_marker(std::string_view text) {
    std::string_view parts[3];
    std::string_view rest = text;
    for (std::string_view& part : parts) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        part = text::trim_white_space(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    const auto when = documents::read_decimal_u64(parts[0]);
    if (!when) return std::nullopt;
    CrashReport report;
    report.when = *when;
    report.version = std::string(parts[1]);
    report.place = documents::cut_printable_text(text::replace_line_breaks(parts[2], " "), PLACE_MAX_CHARS);
    // Line breaks are replaced before the cut, so the limit applies to the joined text, separators
    // included.
    report.message =
        documents::cut_printable_text(text::replace_line_breaks(text::trim_white_space(rest), " · "), MESSAGE_MAX_CHARS);
    return report;
}

// Each try signs anew with a fresh stamp, while the time of the crash stays as the marker gave it.
// Place and message are sent as they are, already cut by read_crash_marker.
std::string crash_request_body(const settings_store::IdentityKey& identity, const CrashReport& report) {
    const std::string id = identity::id_text(identity.user_id());
    const std::uint64_t stamp = util::take_stamp();
    const std::string statement = web::statement_text(
        {CRASH_LABEL, id, as_text(stamp), as_text(report.when), report.version, SYSTEM_NAME, report.place,
         report.message});
    Json body = Json::object();
    body["cuando"] = report.when;
    body["firma"] = web::statement_signature_hex(identity, statement);
    body["hora"] = stamp;
    body["id"] = id;
    body["lugar"] = report.place;
    body["mensaje"] = report.message;
    body["plataforma"] = SYSTEM_NAME;
    body["version"] = report.version;
    return web::compact_json(body);
}

}  // namespace tolvenar::presence
