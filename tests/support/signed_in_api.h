#pragma once

// The API client signed in as a seed account against the test server, without the link, and
// optionally that user's store opened in a folder of the test's home: what the tests of the
// services and pages that only make HTTP requests and keep rows need.

#include <QString>

#include <memory>

namespace vontu {
class LocalDatabase;
}

namespace vontu::test {

class DevServerFixture;

class SignedInApi {
public:
    struct Options {
        QString username = QStringLiteral("alice");
        QString password = QStringLiteral("alice-pass-1");
        QString userId = QStringLiteral("10001");
        // Empty: no store is opened.
        QString storeFolder;
    };
    SignedInApi(DevServerFixture& server, Options options);
    // Ends the requests still under way (their callers get an error before the store they write
    // to closes), closes the store and resets the API client.
    ~SignedInApi();
    SignedInApi(const SignedInApi&) = delete;
    SignedInApi& operator=(const SignedInApi&) = delete;

    bool signedIn() const { return !_token.isEmpty(); }
    QString token() const { return _token; }
    // Null without a store folder.
    LocalDatabase* store() const { return _store.get(); }

private:
    QString _token;
    std::unique_ptr<LocalDatabase> _store;
};

}  // namespace vontu::test
