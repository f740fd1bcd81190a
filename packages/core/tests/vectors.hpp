#pragma once
// Loads the shared vectors of fixtures/vectors/ for the library's tests.
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace vectors {

inline nlohmann::json load(const std::string& name) {
    const std::string path = std::string(CORVANE_FIXTURES_DIR) + "/vectors/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing vector file " + path);
    return nlohmann::json::parse(in);
}

// The cases of one array of a vector file, for INSTANTIATE_TEST_SUITE_P.
inline std::vector<nlohmann::json> cases(const std::string& file, const std::string& key = "") {
    const auto doc = load(file);
    const auto& list = key.empty() ? doc : doc.at(key);
    return std::vector<nlohmann::json>(list.begin(), list.end());
}

inline std::vector<std::uint8_t> bytes(const nlohmann::json& array) { return array.get<std::vector<std::uint8_t>>(); }

inline std::string case_name(const nlohmann::json& c, std::size_t index) {
    std::string name = c.contains("name") ? c["name"].get<std::string>() : "case";
    for (auto& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name + "_" + std::to_string(index);
}

}  // namespace vectors
