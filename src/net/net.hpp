#pragma once
// The whole net layer at once: settings, the HTTP client, text encodings, JSON decoding and
// the fetches. Include the topic header where one is enough.
#include "net/encoding.hpp"  // IWYU pragma: export
#include "net/fetch.hpp"     // IWYU pragma: export
#include "net/http.hpp"      // IWYU pragma: export
#include "net/json.hpp"      // IWYU pragma: export
#include "net/settings.hpp"  // IWYU pragma: export
