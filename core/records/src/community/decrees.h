// Moderators' signed changes: one change made against a charter revision,
// signed by its author, applied by every member on top of the owner's
// charter in one fixed order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "codec/compact.h"
#include "community/charter.h"
#include "community/keys.h"
#include "roles/roles.h"

namespace tolvenar::community {

namespace decree {
struct AddChannel {
    std::uint16_t id = 0;
    std::string name;
    std::uint8_t kind = 0;
    std::uint32_t retention = 0;
    bool operator==(const AddChannel&) const = default;
};
struct EditChannel {
    std::uint16_t id = 0;
    std::string name;
    std::uint32_t retention = 0;
    bool operator==(const EditChannel&) const = default;
};
struct DeleteChannel {
    std::uint16_t id = 0;
    bool operator==(const DeleteChannel&) const = default;
};
struct RemoveMember {
    MemberMark mark{};
    bool operator==(const RemoveMember&) const = default;
};
struct ForgiveMember {
    MemberMark mark{};
    bool operator==(const ForgiveMember&) const = default;
};
struct SetBoard {
    std::string text;
    bool operator==(const SetBoard&) const = default;
};
}  // namespace decree

// The variant index is the tag on the wire.
using DecreeAction = std::variant<decree::AddChannel, decree::EditChannel, decree::DeleteChannel,
                                  decree::RemoveMember, decree::ForgiveMember, decree::SetBoard>;

struct SignedDecree {
    MemberKey author{};
    std::uint64_t base_revision = 0;
    std::uint64_t time = 0;  // Unix milliseconds
    DecreeAction action;
    std::vector<std::uint8_t> signature;  // 64 bytes when made; any length when read
    bool operator==(const SignedDecree&) const = default;
};

using DecreeNumber = std::array<std::uint8_t, 16>;

// How far ahead of the verifier's clock a decree may be stamped.
inline constexpr std::uint64_t DECREE_CLOCK_SKEW_MS = 600'000;

// The retention values a decree may set, in hours.
bool is_allowed_retention(std::uint32_t hours);

roles::DecreeKind decree_kind(const DecreeAction& action);

void write_decree_body(codec::CompactWriter& writer, const SignedDecree& decree);
std::vector<std::uint8_t> encode_decree_body(const SignedDecree& decree);
void write_signed_decree(codec::CompactWriter& writer, const SignedDecree& decree);
std::vector<std::uint8_t> encode_signed_decree(const SignedDecree& decree);
codec::CompactResult<SignedDecree> decode_signed_decree(codec::CompactReader& reader);

std::array<std::uint8_t, 32> decree_digest(const CommunityId& community, const SignedDecree& decree);
// Signature, author key and time within DECREE_CLOCK_SKEW_MS of `now_ms`.
bool verify_decree(const SignedDecree& decree, const CommunityId& community, std::uint64_t now_ms);
DecreeNumber decree_number(const SignedDecree& decree);

// What the action does to a charter; false (charter unchanged) when the
// action is refused. The result still has to pass validate_charter.
bool apply_decree_action(const DecreeAction& action, Charter& charter, const CommunityId& community);

// The one rule by which any decree changes a charter: not before the
// charter's revision, verified, its author holding the kind's bit, and
// the changed charter valid; otherwise the charter comes back unchanged.
Charter apply_decree(const Charter& charter, const CommunityId& community, const SignedDecree& decree,
                     std::uint64_t now_ms);

// A signed decree of `author` made now.
SignedDecree sign_decree(const crypto::Ed25519KeyPair& author, const CommunityId& community,
                         std::uint64_t base_revision, std::uint64_t time, DecreeAction action);

}  // namespace tolvenar::community
