// QuickFIX as a yardstick for the field-list codec. Its headers need C++14, so this
// interface uses nothing newer and its one source is compiled on its own.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ruvo::bench {

class QuickFixBaseline {
public:
    QuickFixBaseline();
    ~QuickFixBaseline();
    QuickFixBaseline(const QuickFixBaseline&) = delete;
    QuickFixBaseline& operator=(const QuickFixBaseline&) = delete;

    // The held message: a new-order-single header and these body fields.
    void Build(const std::vector<std::pair<int, std::string>>& fields);
    // The held message as tag=value text (BeginString, BodyLength and CheckSum included).
    void Encode(std::string& out) const;
    // Parses the text without validation into the held message and reads the tags;
    // the total length of the values read.
    std::size_t Parse(const std::string& text, const int* tags, int count);

private:
    void* message_;
};

}  // namespace ruvo::bench
