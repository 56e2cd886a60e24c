#pragma once

// What a document broadcasts while a test runs: every message with its argument, in order.

#include "model/q_document_base.h"
#include "object/q_reference_object.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace modeller_test {

class HeardBroadcasts final : public QReferenceObject {
public:
    explicit HeardBroadcasts(QDocumentBase& document) : target(document) {
        AddReference(&target, this, 0);
    }
    ~HeardBroadcasts() override { RemoveReference(&target, this, 0); }
    HeardBroadcasts(const HeardBroadcasts&) = delete;
    HeardBroadcasts& operator=(const HeardBroadcasts&) = delete;

    void HandleMessage(std::int32_t message, std::int32_t a, QReferenceObject*,
                       QReferenceObject*) override {
        heard.emplace_back(message, a);
    }

    // Whether message 7 (a change) with argument code was heard.
    bool HeardChange(std::int32_t code) const {
        return std::find(heard.begin(), heard.end(), std::pair{MessageChanged, code}) !=
               heard.end();
    }

    std::vector<std::pair<std::int32_t, std::int32_t>> heard;

private:
    QDocumentBase& target;
};

}  // namespace modeller_test
