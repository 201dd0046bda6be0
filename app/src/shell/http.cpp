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

bool media_type_is(std::string_view value, std::string_view type) {
    value = value.substr(0, value.find(';'));
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    if (value.size() != type.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != type[i]) return false;
    }
    return true;
}

}  // namespace kv::shell
