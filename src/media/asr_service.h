#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace vontu {

// Speech-to-text of a voice message by the server: the voice address goes to its recogniser
// through the API client. Never throws.
class AsrService final {
public:
    static AsrService& instance();

    // The recognised text (possibly empty), or none on any failure.
    QCoro::Task<std::optional<QString>> transcribe(QString url);

private:
    AsrService() = default;
};

}  // namespace vontu
