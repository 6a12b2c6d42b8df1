// Opening a report, its capture of a watched screen, what it is bound to,
// and the task that posts it. The window itself is report_window.cpp.
#include "room_screen/dialogs/report.h"

#include "errors/core_error.h"
#include "i18n/i18n.h"
#include "room_screen/shared_operations.h"
#include "task/blocking.h"
#include "text/text_rules.h"
#include "util/http_client.h"

#include <algorithm>

namespace tolvenar::room_screen {

namespace {

constexpr std::size_t QUOTE_CHARS = 400;

// The room key is copied through an explicit clone(), so the record is rebuilt field by field. A
// field added to ProofCheck has to be added here too, or reports lose it.
ProofCheck clone_check(const ProofCheck& check) {
    ProofCheck out;
    out.proof = check.proof;
    out.content_hash = check.content_hash;
    if (check.room_key) out.room_key = check.room_key->clone();
    return out;
}

// Null means the target's kind carries no proof; a pointer to an empty optional means it could
// carry a key but has none. Callers must test both. The pointer leads into the target and is good
// only as long as that lives.
const std::optional<SecretArray<32>>* target_room_key(const ReportTarget& target) {
    if (const auto* t = std::get_if<ReportText>(&target)) return &t->proof.room_key;
    if (const auto* i = std::get_if<ReportImage>(&target)) return &i->proof.room_key;
    if (const auto* f = std::get_if<ReportFile>(&target)) return &f->proof.room_key;
    return nullptr;
}

// Reads report.slot, so the slot must be set beforehand. Any earlier capture is dropped and the
// wait counts from now.
void ask_for_keyframe(RoomScreenState& state, PendingReport& report) {
    send_to_host(state, wire::guest::RequestKeyframe{report.slot});
    report.capture = CaptureWaiting{state.now()};
}

std::optional<settings_store::UserId> member_device(const RoomScreenState& state, std::uint16_t slot) {
    // A verified member's key takes precedence over a recognized friend's when the slot is in both
    // maps.
    if (auto found = state.verified_members.find(slot); found != state.verified_members.end())
        return found->second.key;
    if (auto found = state.recognized_friends.find(slot); found != state.recognized_friends.end())
        return found->second;
    return std::nullopt;
}

std::optional<web::ReportProof> proof_of(const std::optional<wire::Proof>& proof) {
    if (!proof) return std::nullopt;
    return web::ReportProof{proof->time, proof->signature};
}

}  // namespace

std::string report_text_quote(std::string_view text) {
    // The limit counts characters, not bytes: 400 pass unchanged, while 401 become the first 400
    // plus the ellipsis.
    if (text::count_chars(text) <= QUOTE_CHARS) return std::string(text);
    return text::cut_chars(text, QUOTE_CHARS) + "…";
}

ReportTarget image_report_target(const ChatImage& image) {
    return ReportImage{image.bytes, clone_check(image.proof), image.item_id};
}

// Name, bio and avatar are captured now, so the report still has them if the member leaves before
// it is sent. An unknown slot still gets a report, showing just the name.
void open_report_dialog(RoomScreenState& state, std::uint16_t slot, std::string name, ReportTarget target) {
    if (slot == own_slot(state)) return;
    PendingReport report;
    report.slot = slot;
    report.display_text = name;
    if (auto member = state.members.find(slot); member != state.members.end()) {
        if (!member->second.card_bio().empty()) report.display_text = name + "\n" + member->second.card_bio();
        const auto& pixels = member->second.avatar_pixels();
        // A 96 × 96 RGBA avatar takes 36,864 bytes. A shorter buffer is skipped, and the report
        // then goes without a picture; from a longer one only that many bytes are read.
        if (pixels && pixels->size() >= 96u * 96u * 4u) {
            gui::Picture avatar{96, 96, Bytes(pixels->begin(), pixels->begin() + 96 * 96 * 4)};
            if (auto jpeg = encode_jpeg_under_limit(avatar)) report.picture = jpeg.release_value();
        }
    }
    // Moved only here, because display_text above is built from the name.
    report.name = std::move(name);
    report.target = std::move(target);
    // Done before the report moves into the state, so that a frame arriving afterwards finds it
    // already waiting.
    if (std::holds_alternative<ReportScreen>(report.target)) ask_for_keyframe(state, report);
    state.pending_report = std::move(report);
}

void request_report_capture(RoomScreenState& state) {
    if (state.pending_report) ask_for_keyframe(state, *state.pending_report);
}

// Only a frame from the reported slot is taken, and only while the report is waiting. Once it is
// captured or failed, later frames change nothing until request_report_capture starts the wait
// again.
void offer_report_capture(RoomScreenState& state, std::uint16_t slot, const gui::Picture& frame) {
    if (!state.pending_report || state.pending_report->slot != slot ||
        !std::holds_alternative<CaptureWaiting>(state.pending_report->capture))
        return;
    PendingReport& report = *state.pending_report;
    // Negative sizes are raised to 0 before the cast, which would otherwise turn them into huge
    // numbers. A 2 × 2 frame needs 2 × 2 × 4 = 16 bytes.
    const std::size_t needed = static_cast<std::size_t>(std::max(frame.width, 0)) *
                               static_cast<std::size_t>(std::max(frame.height, 0)) * 4;
    if (needed == 0 || frame.rgba.size() < needed) {
        report.capture = CaptureFailed{};
        return;
    }
    // A copy of exactly the needed bytes: the caller's frame stays untouched and surplus bytes at
    // its end are left out.
    gui::Picture opaque{frame.width, frame.height, Bytes(frame.rgba.begin(), frame.rgba.begin() + needed)};
    // Every fourth byte, from index 3, is the alpha; at 255 the picture shows and encodes without
    // transparency.
    for (std::size_t i = 3; i < opaque.rgba.size(); i += 4) opaque.rgba[i] = 255;
    auto jpeg = encode_jpeg_under_limit(opaque);
    if (!jpeg) {
        report.capture = CaptureFailed{};
        return;
    }
    // The preview texture and the JPEG come from the same pixels, so the user sees the picture
    // that will be posted, apart from JPEG losses.
    report.capture = CaptureCaptured{state.make_texture("denuncia-captura", opaque), jpeg.release_value()};
    state.ask_repaint();
}

SealLookup report_seal_lookup(const RoomScreenState& state, std::uint16_t slot, const ReportTarget& target) {
    SealLookup lookup;
    // The key stored with the reported item comes first, as the item may belong to another key
    // than the running call's. The session's key is the fallback, also for kinds without a proof.
    if (const auto* own = target_room_key(target); own && *own) lookup.room_key = (*own)->clone();
    else if (state.call && state.call->session) lookup.room_key = state.call->session->room_key();
    // Without a key no seal can be matched, so both fields stay empty.
    if (!lookup.room_key) return lookup;
    // Slot and key must both match, so a seal made under another room key is not attached. The
    // loop runs to the end: of several matches the last one stored wins.
    for (const StoredSeal& stored : state.seals)
        if (stored.slot == slot && stored.room_key == *lookup.room_key) lookup.seal = stored.seal;
    return lookup;
}

web::AbuseReport build_abuse_report(const RoomScreenState& state, const PendingReport& report) {
    web::AbuseReport out;
    const SealLookup lookup = report_seal_lookup(state, report.slot, report.target);
    // The kind is the target's position in the ReportTarget variant and the reason is the chosen
    // row's number. Reordering the variant or the reasons without the matching web enum would
    // mislabel reports.
    out.kind = static_cast<web::ReportKind>(report.target.index());
    out.reason = static_cast<web::ReportReason>(report.reason);
    out.details = report.details;
    out.reported_name = report.name;
    out.reporter_name = member_display_name(state.members, own_slot(state));
    out.slot = report.slot;
    if (lookup.room_key) {
        std::array<std::uint8_t, 32> room{};
        std::copy(lookup.room_key->bytes().begin(), lookup.room_key->bytes().end(), room.begin());
        out.room = room;
    }
    out.seal = lookup.seal;
    // The device is filled in only when a key is known for the slot and its bytes form a valid id;
    // otherwise the report goes without one.
    if (auto device = member_device(state, report.slot))
        if (auto id = identity::UserId::from_bytes(*device)) out.device = *id;
    // Each kind fills only its own fields. The last branch takes whatever is not a text, image,
    // file or screen, so a new kind would land there without a compile error.
    std::visit(
        [&](const auto& target) {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, ReportText>) {
                out.text = target.text;
                out.proof = proof_of(target.proof.proof);
            } else if constexpr (std::is_same_v<T, ReportImage>) {
                if (target.bytes) out.image = *target.bytes;
                out.proof = proof_of(target.proof.proof);
            } else if constexpr (std::is_same_v<T, ReportFile>) {
                out.text = target.file_name;
                out.proof = proof_of(target.proof.proof);
            } else if constexpr (std::is_same_v<T, ReportScreen>) {
                // A screen report whose capture is still waiting or has failed is built without an
                // image.
                if (const auto* captured = std::get_if<CaptureCaptured>(&report.capture)) out.image = captured->jpeg;
            } else {
                out.text = report.display_text;
                if (report.picture) out.image = *report.picture;
            }
        },
        report.target);
    return out;
}

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::optional<std::string>> send_abuse_report(
    std::string page_address, std::shared_ptr<const settings_store::IdentityKey> identity, web::AbuseReport report) {
    // The job owns copies of all it sends.
    auto job = [page_address = std::move(page_address), identity = std::move(identity),
                report = std::move(report)]() -> std::optional<std::string> {
        const std::string failed = to_text(CoreError(CoreError::Kind::ReportFailed));
        auto page = util::normalize_page_url(page_address);
        if (!page) return failed;
        // Runs on the blocking pool, outside the room's state: it uses only what the job captured.
        // The identity is dereferenced without a test, so callers must pass one.
        auto sent = web::post_report(**page, *identity, report);
        if (!sent.is_error()) return std::nullopt;
        // Only this error keeps its own text, since it tells the user something to act on; the
        // others share the general one.
        if (sent.error().kind() == CoreError::Kind::TooManyReports) return to_text(sent.error());
        return failed;
    };
    // Built apart from its co_await: g++ 12 destroys such a temporary twice.
    auto waiting = task::run_blocking(std::move(job));
    co_return co_await std::move(waiting);
}

asio::awaitable<void> report_task(JobResultSender results, std::string page_address,
                                  std::shared_ptr<gui::RepaintSink> repaint,
                                  std::shared_ptr<const settings_store::IdentityKey> identity,
                                  web::AbuseReport report) {
    // Held in a local before the co_await, the same shape as in send_abuse_report.
    auto sending = send_abuse_report(std::move(page_address), std::move(identity), std::move(report));
    std::optional<std::string> outcome = co_await std::move(sending);
    (void)results.try_send(ReportOutcome{std::move(outcome)});
    // Asked for only after the outcome was put on the channel, so the frame it brings can find it
    // there. The sink may be null.
    if (repaint) repaint->request_repaint_after({});
}
#pragma GCC diagnostic pop

}  // namespace tolvenar::room_screen
