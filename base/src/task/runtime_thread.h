// Which threads belong to a runtime; blocking calls refuse to run there.
#pragma once

namespace tolvenar::task::detail {

// True on a task worker or blocking-pool thread of any Runtime.
bool on_runtime_thread();
void mark_runtime_thread();

}  // namespace tolvenar::task::detail
