#include "common/secret_mask.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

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

// The password values the program gave (each as many times as it was
// remembered), in UTF-8.
std::mutex registry_mutex;
std::vector<std::string>& registry() {
    static std::vector<std::string> values;
    return values;
}

std::u16string utf16_of(std::string_view s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// The ways a value is written inside a text: as it is, with its quotes
// doubled (option texts, SQL literals) and with backslash escapes (libpq,
// JSON); `quoted` adds the quotes around each.
template <class C>
std::vector<std::basic_string<C>> written_forms(const std::basic_string<C>& v, bool quoted) {
    std::vector<std::basic_string<C>> forms{v};
    for (const C q : {C('\''), C('"')}) {
        std::basic_string<C> doubled, escaped;
        for (const C c : v) {
            if (c == q) doubled.push_back(q);
            doubled.push_back(c);
            if (c == q || c == C('\\')) escaped.push_back(C('\\'));
            escaped.push_back(c);
        }
        for (std::basic_string<C>* f : {&doubled, &escaped}) forms.push_back(quoted ? q + *f + q : *f);
    }
    return forms;
}

template <class C>
std::vector<std::basic_string<C>> known_values() {
    std::vector<std::basic_string<C>> out;
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (const std::string& v : registry()) {
        if constexpr (sizeof(C) == 1)
            out.emplace_back(v.begin(), v.end());
        else
            out.push_back(utf16_of(v));
    }
    return out;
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
        // Texts of two grammars reach here: libpq's and JSON's, where a
        // backslash escapes the next character, and option texts as written
        // in a program, where a backslash is an ordinary character and only
        // a doubled quote stands for a quote.  A value ends where the later
        // of the two readings ends, so that neither leaves a part of it.
        auto end_of = [&](bool backslash_escapes) {
            for (size_t i = v + 1; i < n; ++i) {
                if (backslash_escapes && t[i] == C('\\')) {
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
        };
        return std::max(end_of(true), end_of(false));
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

// The end of a known value written at v in any of its forms (the longest
// that matches), else v.
template <class C>
size_t known_value_end(std::basic_string_view<C> t, size_t v, const std::vector<std::basic_string<C>>& known) {
    size_t end = v;
    for (const std::basic_string<C>& value : known)
        for (const std::basic_string<C>& form : written_forms(value, true))
            if (!form.empty() && t.substr(v, form.size()) == form) end = std::max(end, v + form.size());
    return end;
}

// Every other place a known value stands in the text (an echo of an option
// text inside an error, say) is hidden too; values shorter than four
// characters only where a password key names them.
template <class C>
std::basic_string<C> hide_known(std::basic_string<C> text, const std::vector<std::basic_string<C>>& known,
                                bool* found) {
    std::basic_string<C> mask_text;
    for (char c : secret_mask_text) mask_text.push_back(C(c));
    for (const std::basic_string<C>& value : known) {
        if (value.size() < 4) continue;
        for (const std::basic_string<C>& form : written_forms(value, false)) {
            for (size_t at = text.find(form); at != std::basic_string<C>::npos; at = text.find(form, at + mask_text.size())) {
                text.replace(at, form.size(), mask_text);
                if (found != nullptr) *found = true;
            }
        }
    }
    return text;
}

// The copies of the remembered values, wiped when the masking is done.
template <class C>
struct known_copies {
    std::vector<std::basic_string<C>> values = known_values<C>();
    ~known_copies() {
        for (std::basic_string<C>& v : values) wipe_secret(v.data(), v.size() * sizeof(C));
    }
};

template <class C>
std::basic_string<C> mask(std::basic_string_view<C> t, bool* found) {
    const known_copies<C> copies;
    const std::vector<std::basic_string<C>>& known = copies.values;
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
        // A value the program gave is known by its parsed form; reading
        // the text is only the fallback for values no one told us of.
        const size_t e = std::max(known_value_end(t, j, known), value_end(t, j));
        if (e > j) {
            for (char c : secret_mask_text) out.push_back(C(c));
            if (found != nullptr) *found = true;
        }
        i = e;
    }
    return known.empty() ? out : hide_known(std::move(out), known, found);
}

}  // namespace

std::string mask_secrets(std::string_view text) { return mask(text, nullptr); }

std::u16string mask_secrets(std::u16string_view text) { return mask(text, nullptr); }

bool has_secret(std::string_view text) {
    bool found = false;
    mask(text, &found);
    return found;
}

void remember_secret(std::string_view value) {
    if (value.empty()) return;
    std::lock_guard<std::mutex> lock(registry_mutex);
    registry().emplace_back(value);
}

void forget_secret(std::string_view value) {
    if (value.empty()) return;
    std::lock_guard<std::mutex> lock(registry_mutex);
    std::vector<std::string>& values = registry();
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (*it != value) continue;
        wipe_secret(it->data(), it->size());
        values.erase(it);
        return;
    }
}

void wipe_secret(void* buffer, size_t bytes) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
    for (size_t i = 0; i < bytes; ++i) p[i] = 0;
}

}  // namespace lfx::common
