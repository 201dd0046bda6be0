#include "shell/http.h"

namespace kv::shell {

Responder::Responder(Fn fn) : fn_(std::move(fn)) {}
Responder::Responder(Responder&& o) noexcept : fn_(std::move(o.fn_)) { o.fn_ = nullptr; }
Responder& Responder::operator=(Responder&& o) noexcept {
    if (this != &o) {
        if (fn_) fn_(HttpResponse::empty(500));
        fn_ = std::move(o.fn_);
        o.fn_ = nullptr;
    }
    return *this;
}
Responder::~Responder() {
    if (fn_) fn_(HttpResponse::empty(500));
}

void Responder::respond(HttpResponse response) {
    if (!fn_) return;
    Fn fn = std::move(fn_);
    fn_ = nullptr;
    fn(std::move(response));
}

}  // namespace kv::shell
