// The interface texts that the time module writes to the progress log of a web operation, by
// their identifiers in the web model's text table.
#pragma once

namespace i18n {
enum langTags : int;
} // namespace i18n

namespace TimeMod {

inline constexpr auto ZX_NTP_CHECK_SERVER_SUCCESS = static_cast<i18n::langTags>(157);
inline constexpr auto ZX_NTP_CHECK_SERVER_FAILED = static_cast<i18n::langTags>(158);
inline constexpr auto ZX_RSI_MSG_CONNECTION_TIMESYNC_SUCCESS = static_cast<i18n::langTags>(184);
inline constexpr auto ZX_RSI_MSG_CONNECTION_TIMESYNC_FAILED = static_cast<i18n::langTags>(185);
inline constexpr auto ZX_NTP_SERVER_RESPONSE = static_cast<i18n::langTags>(353);
inline constexpr auto ZX_NTP_SERVER_RESULT_DATETIME = static_cast<i18n::langTags>(354);

} // namespace TimeMod
