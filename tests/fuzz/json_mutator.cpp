// A mutator for the compute target that keeps most inputs valid JSON: byte-level mutations
// mostly break the syntax, and a specification that does not parse never reaches the
// computation. An input that parses gets one to three changes of its values (numbers moved onto
// grid planes, scaled, negated or nudged by a float step; values copied from elsewhere in the
// document; booleans flipped) or of its arrays (an element dropped, repeated or swapped); one in
// four inputs, and every input that does not parse, is left to libFuzzer's own mutations.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

using json = nlohmann::json;

// Deeper documents are left to the byte mutations, so that no recursion here goes deep.
constexpr int MAX_DEPTH = 64;

struct Parts {
    std::vector<json*> leaves;
    std::vector<json*> arrays;
    bool too_deep = false;
};

void collect(json& value, int depth, Parts& parts) {
    if (depth > MAX_DEPTH) {
        parts.too_deep = true;
        return;
    }
    if (value.is_object()) {
        for (auto& item : value.items()) collect(item.value(), depth + 1, parts);
    } else if (value.is_array()) {
        parts.arrays.push_back(&value);
        for (auto& item : value) collect(item, depth + 1, parts);
    } else {
        parts.leaves.push_back(&value);
    }
}

void mutate_leaf(json& leaf, const std::vector<json*>& leaves, std::minstd_rand& rng) {
    static const double planes[] = {-1.0, -0.5, 0.0, 0.25, 0.5, 1.0, 2.0, 1e-9, -1e-9, 1e30, -1e30};
    static const double scales[] = {0.5, 2.0, -1.0, 1.0 + 1.2e-7, 1.0 - 1.2e-7, 1e6};
    static const int64_t integers[] = {-1, 0, 1, 2, 3, 4, 7, 65529, 65530, 65532, 65533, 2147483647};
    switch (rng() % 5) {
        case 0:
            leaf = planes[rng() % std::size(planes)];
            break;
        case 1:
            if (leaf.is_number()) leaf = leaf.get<double>() * scales[rng() % std::size(scales)];
            break;
        case 2:
            leaf = integers[rng() % std::size(integers)];
            break;
        case 3:
            leaf = *leaves[rng() % leaves.size()];
            break;
        default:
            leaf = leaf.is_boolean() ? json(!leaf.get<bool>()) : json(rng() % 2 == 0);
            break;
    }
}

void mutate_array(json& array, std::minstd_rand& rng) {
    if (array.empty()) return;
    const std::size_t i = rng() % array.size();
    const std::size_t j = rng() % array.size();
    switch (rng() % 3) {
        case 0:
            array.erase(i);
            break;
        case 1:
            array.insert(array.begin() + static_cast<std::ptrdiff_t>(i), json(array[j]));
            break;
        default:
            std::swap(array[i], array[j]);
            break;
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    std::minstd_rand rng(seed);
    json document = json::parse(data, data + size, nullptr, false);
    if (document.is_discarded() || rng() % 4 == 0) return LLVMFuzzerMutate(data, size, max_size);
    for (int change = 1 + static_cast<int>(rng() % 3); change > 0; --change) {
        Parts parts;
        collect(document, 0, parts);
        if (parts.too_deep) return LLVMFuzzerMutate(data, size, max_size);
        if (!parts.arrays.empty() && rng() % 4 == 0)
            mutate_array(*parts.arrays[rng() % parts.arrays.size()], rng);
        else if (!parts.leaves.empty())
            mutate_leaf(*parts.leaves[rng() % parts.leaves.size()], parts.leaves, rng);
    }
    const std::string text = document.dump();
    if (text.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    std::memcpy(data, text.data(), text.size());
    return text.size();
}
