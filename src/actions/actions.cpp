#include "actions/actions.hpp"

namespace actions {

std::pair<ProgressSender, ProgressReceiver> progress_channel() {
    auto [tx, rx] = platform::channel<ProgressUpdate>();
    return {ProgressSender(std::move(tx)), std::move(rx)};
}

}  // namespace actions
