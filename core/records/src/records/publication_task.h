// The task that keeps one short code's record published and fresh: it
// republishes every 240 s, retries 20 s after a failure, follows preview and
// key changes, and (with a yield channel) checks now and then whether
// another publication of the same code has taken over.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <shared_mutex>

#include "codes/short_code.h"
#include "records/code_publisher.h"
#include "records/publishing_endpoint.h"
#include "secret/secure_bytes.h"
#include "task/channel.h"
#include "task/sync.h"

namespace tolvenar::records {

// The owner's endpoint as the task needs it.
class PublicationEndpoint : public PublishingEndpoint {
public:
    // Until the endpoint's own address differs from `seen`, the address the
    // caller last read, 6 s at most; at once when not enabled. A change made
    // after the caller read `seen` ends the wait too. Never fails.
    virtual asio::awaitable<void> wait_change(invite::EndpointAddr seen, bool enabled) = 0;
};

// The key published under (room key or linking secret); the owner replaces
// it under the write lock and then wakes the publisher.
struct SharedKey {
    mutable std::shared_mutex mutex;
    SecretArray<32> key;
};

// A yield question: the owner answers true to let the task give up its code.
using YieldQuestion = task::OneShotSender<bool>;

struct PublicationInputs {
    std::shared_ptr<CodePublisher> publisher;
    std::shared_ptr<PublicationEndpoint> endpoint;
    std::shared_ptr<SharedKey> key;
    bool publish_ip_addresses = false;  // beside the relay address
    codes::CodeLength length = codes::CodeLength::Six;
    std::optional<task::Sender<YieldQuestion>> yield_requests;
};

// Runs until cancelled, until the owner answers yes to a yield question, or
// until the owner withdraws the code (publish_code_record), which is the
// owner's act, never the task's.
asio::awaitable<void> code_publication_task(PublicationInputs inputs);

}  // namespace tolvenar::records
