/*
 * Builds a signed levels request, posts it and turns the answer into one LevelsOutcome on the
 * caller's channel. The same LevelsRequestTexts and stamp feed both the signed statement and the
 * JSON body, so the two must change together. A reply counts only if its level follows from its XP
 * by the curve of level_for_xp; its certificate is read here but not verified.
 */
#include "levels/levels_exchange.h"

#include "documents/signed_reply.h"
#include "encoding/zbase32.h"
#include "gui/gui_context.h"
#include "identity/id_text.h"
#include "levels/level_progress.h"
#include "util/stamp.h"
#include "util/strict_json.h"
#include "web/requests.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace tolvenar::levels {

// Absent values keep their empty line, so each value stays at a fixed position in the statement.
std::string levels_signed_text(const LevelsRequestTexts& texts, std::uint64_t stamp) {
    const std::string hora = std::to_string(stamp);
    return web::statement_text({LEVELS_REQUEST_LABEL, texts.id, hora, texts.challenges, texts.inviter, texts.key,
                                texts.turn_off ? "true" : "false"});
}

// The JSON object sorts its keys by name, so the order of the assignments has no effect on the
// output. The stamp is a number here but decimal text in the signed statement.
std::string levels_request_body(const LevelsRequestTexts& texts, std::uint64_t stamp, std::string_view signature_hex) {
    nlohmann::json body = nlohmann::json::object();
    body["apagar"] = texts.turn_off;
    body["clave"] = texts.key;
    body["firma"] = std::string(signature_hex);
    body["hora"] = stamp;
    body["id"] = texts.id;
    body["invito"] = texts.inviter;
    body["retos"] = texts.challenges;
    return web::compact_json(body);
}

std::optional<LevelsReplyBody> parse_levels_reply(std::string_view body) {
    std::optional<nlohmann::json> value = util::parse_json_strict(body);
    if (!value || !value->is_object()) return std::nullopt;
    std::optional<nlohmann::json> certificate;
    // The certificate is taken out before the progress is read, so the two are judged apart; a
    // null one counts as absent.
    if (auto it = value->find("prueba"); it != value->end()) {
        if (!it->is_null()) certificate = *it;
        value->erase(it);
    }
    std::optional<documents::Progress> progress = documents::progress_from_json(*value);
    if (!progress) return std::nullopt;
    std::vector<std::string>& done = progress->done;
    // The cut to 64 comes before the length filter, so an overlong key uses up a place and no
    // later key moves up.
    if (done.size() > PROGRESS_MAX_DONE) done.resize(PROGRESS_MAX_DONE);
    std::erase_if(done, [](const std::string& key) { return key.size() >= PROGRESS_DONE_KEY_BOUND; });
    // For example, 1000 XP lies between 945 and 1055, which is level 10, so a reply pairing it
    // with level 5 is refused whole.
    if (progress->level >= PROGRESS_LEVEL_BOUND || progress->level != level_for_xp(progress->xp)) return std::nullopt;
    LevelsReplyBody reply{std::move(*progress), std::nullopt};
    // It is written back to text because the parser takes text; if that fails, the reply stands
    // without a certificate.
    if (certificate) reply.certificate = documents::parse_signed_reply(certificate->dump());
    return reply;
}

namespace {

std::string joined_claims(const std::vector<std::string>& claims) {
    std::string out;
    for (const std::string& claim : claims) {
        if (!out.empty()) out += ',';
        out += claim;
    }
    return out;
}

}  // namespace

// g++ 12 warns falsely about the coroutine frame's delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<void> levels_task(LevelsJob job, task::Sender<LevelsOutcome> sender) {
    // An invite or key that the job lacks leaves its text empty, and the empty text is signed and
    // sent like any other.
    LevelsRequestTexts texts;
    texts.id = identity::id_text(job.identity->user_id());
    texts.challenges = joined_claims(job.claims);
    if (job.invite) texts.inviter = identity::id_text(*job.invite);
    if (job.fresh_key) texts.key = identity::id_text(job.fresh_key->user_id());
    texts.turn_off = job.turn_off;
    const std::uint64_t stamp = util::take_stamp();
    const std::string signature = web::statement_signature_hex(*job.identity, levels_signed_text(texts, stamp));
    // Shared, because a std::function must be copyable and its copies can then use one body.
    auto body = std::make_shared<const std::string>(levels_request_body(texts, stamp, signature));

    std::function<Result<web::PostAnswer, CoreError>(const util::StopCheck&)> request =
        [endpoint = job.endpoint, body](const util::StopCheck& stop) {
            return web::post_json_limited(*endpoint, LEVELS_PATH, *body, LEVELS_REPLY_MAX_BYTES, &stop);
        };
    // Built apart from its co_await: g++ 12 destroys such a temporary twice.
    auto waiting = web::run_web_request<web::PostAnswer>(std::move(request));
    auto answer = co_await std::move(waiting);

    // The outcome starts as Failed, so a transport error, another status or an unreadable reply
    // needs no branch of its own.
    LevelsOutcome outcome;
    if (answer && answer->status == 200) {
        // A turn-off needs only the 200 status; its body is not read.
        if (job.turn_off) {
            outcome.kind = LevelsOutcomeKind::TurnedOff;
        } else if (auto reply = parse_levels_reply(answer->body)) {
            outcome.kind = LevelsOutcomeKind::Reply;
            // The fresh key travels back with the reply, since the receiver must match the
            // certificate against it and keep it.
            outcome.reply = LevelsReply{std::move(job.fresh_key), job.invite.has_value(), std::move(reply->progress),
                                        std::move(reply->certificate)};
        }
    }
    (void)sender.try_send(std::move(outcome));
    // The repaint is asked for after the send, so the frame it causes can find the outcome in the
    // channel.
    gui::request_repaint();
}

#pragma GCC diagnostic pop

}  // namespace tolvenar::levels
