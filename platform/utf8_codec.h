#pragma once

#include <cstddef>

// UTF-8 and UTF-16 conversion in plain C++, so that every layer uses one codec whatever its
// string type: each call hands its units to a sink (push_back of a std::u16string, append of a
// QString, ...).
namespace Mirovant::Platform::Utf8Codec {

// UTF-8 to UTF-16; every maximal invalid subsequence becomes one U+FFFD. A byte-order mark is kept.
template <class Sink>
void Decode(const unsigned char* s, std::size_t n, Sink&& push)
{
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            push(static_cast<char16_t>(c));
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F;
            lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            hi = c == 0xED ? 0x9F : 0xBF;  // no encoded surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing beyond U+10FFFF
        } else {
            push(char16_t(0xFFFD));
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            const unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
            if (j >= n || s[j] < min || s[j] > max) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (s[j] & 0x3F);
        }
        if (!ok) {
            // The bytes read so far form one maximal invalid subpart; resume at the byte that broke it.
            push(char16_t(0xFFFD));
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            push(static_cast<char16_t>(0xD800 + (cp >> 10)));
            push(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            push(static_cast<char16_t>(cp));
        }
        i = j;
    }
}

// UTF-16 to UTF-8 without a byte-order mark; an unpaired surrogate becomes U+FFFD.
template <class Sink>
void Encode(const char16_t* s, std::size_t n, Sink&& push)
{
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        if (cp < 0x80) {
            push(static_cast<char>(cp));
        } else if (cp < 0x800) {
            push(static_cast<char>(0xC0 | (cp >> 6)));
            push(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            push(static_cast<char>(0xE0 | (cp >> 12)));
            push(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            push(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            push(static_cast<char>(0xF0 | (cp >> 18)));
            push(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            push(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            push(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
}

}  // namespace Mirovant::Platform::Utf8Codec
