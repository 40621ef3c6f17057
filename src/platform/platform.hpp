#pragma once
// What the operating system gives the installer, all at once: queues, the task runtime, child
// processes and the process arguments, dialogs, the browser and the clipboard. Include the topic
// header where one is enough; the sources are per operating system.
#include "platform/desktop.hpp"  // IWYU pragma: export
#include "platform/dialog.hpp"   // IWYU pragma: export
#include "platform/process.hpp"  // IWYU pragma: export
#include "platform/queue.hpp"    // IWYU pragma: export
#include "platform/task.hpp"     // IWYU pragma: export
