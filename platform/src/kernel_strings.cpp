// Counted wide strings of the kernel model. Lengths are in bytes, as the drivers compute them.
#include "qp/kernel.h"
#include "qp/runtime.h"

#include <algorithm>
#include <string>

namespace qp::km {
namespace {

// Works on strings whose storage belongs to the caller; only the allocating ANSI conversion
// obtains a buffer of its own. Writes into a wide buffer go through Append, which refuses text
// that doesn't fit, so copying and number formatting set Length to zero first and then append.
// Counted sources are read up to Length, without looking for a terminator.
std::size_t Chars(const UNICODE_STRING& s) {
    return s.Length / sizeof(char16_t);
}

// Folds only a to z, so 'é' and 'É' still differ in a caseless comparison.
char16_t FoldUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Appends the whole text or leaves the destination untouched. With Length 4 and MaximumLength 8,
// two characters fit exactly; three would need 10 bytes.
NTSTATUS Append(UNICODE_STRING* destination, std::u16string_view text) {
    const std::size_t bytes = text.size() * sizeof(char16_t);
    if (destination->Length + bytes > destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    std::copy(text.begin(), text.end(), destination->Buffer + Chars(*destination));
    destination->Length = static_cast<USHORT>(destination->Length + bytes);
    // The terminator lies outside Length and is optional: a string that fills its buffer ends
    // without one.
    if (destination->Length + sizeof(char16_t) <= destination->MaximumLength)
        destination->Buffer[Chars(*destination)] = u'\0';
    return STATUS_SUCCESS;
}

} // namespace

std::u16string ToU16(const UNICODE_STRING& string) {
    return string.Buffer ? std::u16string(string.Buffer, Chars(string)) : std::u16string();
}

// Borrows the source without copying it, so the source must outlive the destination's use. "AB"
// gives Length 4 and MaximumLength 6; null gives an empty string with no room.
void RtlInitUnicodeString(UNICODE_STRING* destination, const char16_t* source) {
    const std::size_t chars = source ? std::char_traits<char16_t>::length(source) : 0;
    destination->Buffer = const_cast<char16_t*>(source);
    destination->Length = static_cast<USHORT>(chars * sizeof(char16_t));
    destination->MaximumLength = source ? static_cast<USHORT>(destination->Length + sizeof(char16_t)) : 0;
}

LONG RtlCompareUnicodeString(const UNICODE_STRING* a, const UNICODE_STRING* b, BOOLEAN caseInsensitive) {
    const std::size_t n = std::min(Chars(*a), Chars(*b));
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = caseInsensitive ? FoldUpper(a->Buffer[i]) : a->Buffer[i];
        const char16_t y = caseInsensitive ? FoldUpper(b->Buffer[i]) : b->Buffer[i];
        if (x != y)
            return static_cast<LONG>(x) - static_cast<LONG>(y);
    }
    // When the common part is equal, the shorter string sorts first: "AB" against "ABCD" gives 2 -
    // 4 = -2.
    return static_cast<LONG>(Chars(*a)) - static_cast<LONG>(Chars(*b));
}

void RtlCopyUnicodeString(UNICODE_STRING* destination, const UNICODE_STRING* source) {
    destination->Length = 0;
    if (source == nullptr)
        return;
    const std::size_t room = destination->MaximumLength / sizeof(char16_t);
    // Cuts the source to the whole characters that fit, so Append has room: a MaximumLength of 6
    // keeps three of five characters.
    const std::u16string_view text(source->Buffer, std::min(Chars(*source), room));
    Append(destination, text);
}

NTSTATUS RtlAppendUnicodeStringToString(UNICODE_STRING* destination, const UNICODE_STRING* source) {
    return Append(destination, std::u16string_view(source->Buffer, Chars(*source)));
}

NTSTATUS RtlAppendUnicodeToString(UNICODE_STRING* destination, const char16_t* source) {
    return source ? Append(destination, std::u16string_view(source)) : STATUS_SUCCESS;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, UNICODE_STRING* string) {
    static constexpr ULONG kBases[] = {2, 8, 10, 16};
    if (base == 0)
        base = 10;
    if (std::find(std::begin(kBases), std::end(kBases), base) == std::end(kBases))
        return STATUS_INVALID_PARAMETER;
    std::u16string digits;
    // Runs at least once so that zero yields "0". The lowest digit comes out first, hence the
    // insert at the front.
    do {
        digits.insert(digits.begin(), u"0123456789ABCDEF"[value % base]);
        value /= base;
    } while (value != 0);
    // Demands room for the terminator, which Append alone would not: 255 in base 10 needs 8 bytes.
    if ((digits.size() + 1) * sizeof(char16_t) > string->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    string->Length = 0;
    return Append(string, digits);
}

NTSTATUS RtlUnicodeStringToAnsiString(ANSI_STRING* destination, const UNICODE_STRING* source,
                                      BOOLEAN allocate) {
    const std::string text = qp::Utf16ToAnsi(ToU16(*source));
    if (allocate) {
        // The caller owns this pool buffer until RtlFreeAnsiString releases it.
        destination->Buffer = static_cast<char*>(ExAllocatePoolWithTag(PagedPool, text.size() + 1, 0));
        if (destination->Buffer == nullptr)
            return STATUS_NO_MEMORY;
        destination->MaximumLength = static_cast<USHORT>(text.size() + 1);
    } else if (text.size() + 1 > destination->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    std::copy(text.begin(), text.end(), destination->Buffer);
    destination->Buffer[text.size()] = '\0';
    destination->Length = static_cast<USHORT>(text.size());
    return STATUS_SUCCESS;
}

void RtlFreeAnsiString(ANSI_STRING* string) {
    if (string->Buffer != nullptr)
        ExFreePool(string->Buffer);
    *string = ANSI_STRING{};
}

} // namespace qp::km
