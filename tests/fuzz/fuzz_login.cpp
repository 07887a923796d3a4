// The sign-in answers: the password key and client-login, both given the input.
#include "core/signin/auth_service.h"
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::world();
    const QByteArray answer = fuzz::bytes(data, size);
    fuzz::answerWith(demo::kPathKey, answer, 1);
    fuzz::answerWith(demo::kPathLogin, answer, 1);
    fuzz::settle(signin::getKey(nullptr));
    fuzz::settle(signin::login(nullptr, QStringLiteral("demo"), QStringLiteral("demo123"), true));
    return 0;
}
