#pragma once
// The JSON value of command answers, event payloads and what is read from the services: its
// objects keep their keys in the order they were written or read.
#include <nlohmann/json.hpp>

namespace quillet {

using ojson = nlohmann::ordered_json;

}  // namespace quillet
