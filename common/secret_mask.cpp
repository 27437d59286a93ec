#include "common/secret_mask.h"

#include <array>

namespace lfx::common {

namespace {

template <class C>
bool is_word_char(C c) {
    return (c >= C('a') && c <= C('z')) || (c >= C('A') && c <= C('Z')) || (c >= C('0') && c <= C('9')) ||
           c == C('_');
}

template <class C>
C lower(C c) {
    return c >= C('A') && c <= C('Z') ? C(c - C('A') + C('a')) : c;
}

template <class C>
bool is_blank(C c) {
    return c == C(' ') || c == C('\t') || c == C('\r') || c == C('\n');
}

constexpr std::array<std::string_view, 7> keys = {"dbpassword", "password", "passwd", "dbpass", "dbpwd", "pwd", "pw"};

// Length of the password key that starts at i (a whole word), else 0.
template <class C>
size_t key_at(std::basic_string_view<C> t, size_t i) {
    if (i > 0 && is_word_char(t[i - 1])) return 0;
    for (std::string_view key : keys) {
        if (i + key.size() > t.size()) continue;
        bool same = true;
        for (size_t k = 0; k < key.size() && same; ++k) same = lower(t[i + k]) == C(key[k]);
        if (!same) continue;
        if (i + key.size() < t.size() && is_word_char(t[i + key.size()])) continue;
        return key.size();
    }
    return 0;
}

// End of a value that starts at v (the first character after "=" and the
// blanks).
template <class C>
size_t value_end(std::basic_string_view<C> t, size_t v) {
    const size_t n = t.size();
    if (v >= n) return n;
    const C open = t[v];
    if (open == C('\'') || open == C('"')) {
        for (size_t i = v + 1; i < n; ++i) {
            if (t[i] == C('\\')) {
                ++i;
                continue;
            }
            if (t[i] == open) {
                if (i + 1 < n && t[i + 1] == open) {
                    ++i;
                    continue;
                }
                return i + 1;
            }
        }
        return n;
    }
    if (open == C('{')) {
        for (size_t i = v + 1; i < n; ++i) {
            if (t[i] == C('}')) {
                if (i + 1 < n && t[i + 1] == C('}')) {
                    ++i;
                    continue;
                }
                return i + 1;
            }
        }
        return n;
    }
    size_t i = v;
    while (i < n) {
        const C c = t[i];
        if (c == C('\\')) {
            i += 2;
            continue;
        }
        if (is_blank(c) || c == C(';') || c == C(',') || c == C(')') || c == C('&')) break;
        ++i;
    }
    return i < n ? i : n;
}

// The password of a URI authority that starts after "://" at a: the range
// between the first ":" and the last "@" before the end of the authority.
template <class C>
bool uri_password(std::basic_string_view<C> t, size_t a, size_t& from, size_t& to) {
    size_t end = a;
    while (end < t.size() && t[end] != C('/') && t[end] != C('?') && t[end] != C('#') && !is_blank(t[end]) &&
           t[end] != C('"') && t[end] != C('\''))
        ++end;
    size_t at = std::basic_string_view<C>::npos;
    for (size_t i = a; i < end; ++i)
        if (t[i] == C('@')) at = i;
    if (at == std::basic_string_view<C>::npos) return false;
    for (size_t i = a; i < at; ++i) {
        if (t[i] == C(':')) {
            from = i + 1;
            to = at;
            return from < to;
        }
    }
    return false;
}

template <class C>
std::basic_string<C> mask(std::basic_string_view<C> t, bool* found) {
    std::basic_string<C> out;
    out.reserve(t.size());
    size_t i = 0;
    while (i < t.size()) {
        if (t[i] == C(':') && i + 2 < t.size() && t[i + 1] == C('/') && t[i + 2] == C('/')) {
            size_t from = 0, to = 0;
            if (uri_password(t, i + 3, from, to)) {
                out.append(t.substr(i, from - i));
                for (char c : secret_mask_text) out.push_back(C(c));
                if (found != nullptr) *found = true;
                i = to;
                continue;
            }
        }
        const size_t k = key_at(t, i);
        if (k == 0) {
            out.push_back(t[i++]);
            continue;
        }
        size_t j = i + k;
        if (j < t.size() && t[j] == C('"') && i > 0 && t[i - 1] == C('"')) ++j;  // a JSON key
        while (j < t.size() && is_blank(t[j])) ++j;
        if (j >= t.size() || (t[j] != C('=') && t[j] != C(':'))) {
            out.append(t.substr(i, k));
            i += k;
            continue;
        }
        ++j;
        while (j < t.size() && is_blank(t[j])) ++j;
        out.append(t.substr(i, j - i));
        const size_t e = value_end(t, j);
        if (e > j) {
            for (char c : secret_mask_text) out.push_back(C(c));
            if (found != nullptr) *found = true;
        }
        i = e;
    }
    return out;
}

}  // namespace

std::string mask_secrets(std::string_view text) { return mask(text, nullptr); }

std::u16string mask_secrets(std::u16string_view text) { return mask(text, nullptr); }

bool has_secret(std::string_view text) {
    bool found = false;
    mask(text, &found);
    return found;
}

void wipe_secret(void* buffer, size_t bytes) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
    for (size_t i = 0; i < bytes; ++i) p[i] = 0;
}

}  // namespace lfx::common
