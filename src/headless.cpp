#include "headless.hpp"

#include <cstdlib>

#include "log.hpp"
#include "secure_store.hpp"
#include "storage.hpp"

namespace headless {

void App::emit(std::string_view event, std::string) {
    logging::info("corvane_desktop_lib::headless", "event " + std::string(event));
}

std::string prepare(const std::string& data_dir) {
    if (!data_dir.empty()) storage::set_data_dir_override(data_dir);
    // Headless runs (tests, benchmarks, the browser-test host) never touch the user's keyring.
    if (std::getenv("CORVANE_OS_KEYRING") == nullptr) secure_store::use_memory_backend();
    return {};
}

}  // namespace headless
