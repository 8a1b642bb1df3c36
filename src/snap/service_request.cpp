/*
 * Reads a POST /capture body into a ServiceRequest by laying each field over a copy of the
 * service's default PageOptions. It also works the other way: PageOptionsJson writes options under
 * the same field names, ServiceStatusFor and ServiceErrorBody shape error answers, and
 * BearerTokenMatches checks the Authorization header. Field checks go through small helpers that
 * return the BadInput error naming the field, and parsing stops at the first bad field. The
 * address is checked last, after every field has been read, so the scheme rule applies to the
 * completed URI and not to the typed text.
 */
#include "snap/service_request.h"

#include <cmath>
#include <cstring>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "platform/owned.h"
#include "snap/snap_options.h"

namespace kw52 {

namespace {

using nlohmann::json;

// Every refusal in this file is ErrorKind::BadInput, which ServiceStatusFor turns into 400.
Error Bad(const std::string& message) { return Fail(ErrorKind::BadInput, message); }

// A whole number in [min, max] from `value`, or the error for `name`.
Result<int> WholeField(const json& value, const char* name, int min, int max) {
    // The value is read as long long before the range test, so an integer too big for int, such as
    // 10000000000, is refused as out of range rather than wrapped by the cast below. Non-integers
    // such as 1.5 or "800" fail is_number_integer.
    if (!value.is_number_integer() || value.get<long long>() < min || value.get<long long>() > max)
        return Bad("\"" + std::string(name) + "\" wants a whole number from " + std::to_string(min) + " to " +
                   std::to_string(max));
    return static_cast<int>(value.get<long long>());
}

// Any JSON number is taken, whole or not. NaN and infinities are refused, and min and max are
// inclusive, so a delay of 0 passes with min 0.
Result<double> SecondsField(const json& value, const char* name, double min, double max) {
    if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < min ||
        value.get<double>() > max)
        return Bad("\"" + std::string(name) + "\" wants seconds from " + std::to_string(int(min)) + " to " +
                   std::to_string(int(max)));
    return value.get<double>();
}

// Only a JSON boolean counts: 1, 0 and "true" are refused.
Result<bool> FlagField(const json& value, const char* name) {
    if (!value.is_boolean()) return Bad("\"" + std::string(name) + "\" wants true or false");
    return value.get<bool>();
}

}  // namespace

Result<ServiceRequest> ParseServiceRequest(const std::string& body, const PageOptions& defaults, int scale,
                                           const RequestLimits& limits) {
    // With exceptions off, malformed JSON yields a discarded value instead of throwing. That value
    // is not an object, so it meets the same refusal as a top-level array or number.
    const json object = json::parse(body, nullptr, false);
    if (!object.is_object()) return Bad("the body is not a JSON object");
    ServiceRequest request;
    // Starting from the defaults means a field left out keeps the service's own value; only the
    // fields present are overwritten.
    request.options = defaults;
    PageOptions& o = request.options;
    // nlohmann::json keeps object members in a std::map, so fields are visited in key order. The
    // first refusal is therefore for the alphabetically first bad field, whatever order the client
    // wrote them in.
    for (const auto& [name, value] : object.items()) {
        if (name == "address") {
            if (!value.is_string() || value.get<std::string>().empty()) return Bad("\"address\" wants a web address");
            request.address = value.get<std::string>();
        } else if (name == "baseline") {
            // A picture in base64 only: the service reads no file and
            // fetches no address for it.
            gsize size = 0;
            // Only strings are decoded. An empty string, or text that decodes to no bytes, leaves
            // baseline empty and is refused below. The decoded bytes are copied into the string,
            // so GLib's buffer can be freed right after.
            guchar* bytes = value.is_string() ? g_base64_decode(value.get_ref<const std::string&>().c_str(), &size)
                                              : nullptr;
            if (bytes && size > 0) request.baseline.assign(reinterpret_cast<const char*>(bytes), size);
            g_free(bytes);
            if (request.baseline.empty()) return Bad("\"baseline\" wants a picture (PNG, JPEG, WebP or BMP) in base64");
        } else if (name == "width") {
            // The upper bound comes from MaxPageWidth for the service's fixed scale, not from a
            // constant.
            auto width = WholeField(value, "width", 32, MaxPageWidth(scale));
            if (!width) return width.error();
            o.width = width.value();
        } else if (name == "format") {
            // The name is turned into an extension, so "png" is looked up as ".png". A non-string,
            // or a name FormatForExtension does not know, gives nullopt.
            const auto format = value.is_string() ? FormatForExtension("." + value.get<std::string>()) : std::nullopt;
            if (!format) return Bad("\"format\" wants \"png\", \"jpeg\", \"gif\", \"bmp\" or \"webp\"");
            request.format = *format;
        } else if (name == "scale") {
            // The scale cannot change per request; it is accepted only as the same integer. With
            // scale 2, "scale": 2 passes, while 1 or 2.0 (a JSON float) is refused.
            if (!value.is_number_integer() || value.get<long long>() != scale)
                return Bad("\"scale\" is " + std::to_string(scale) + " in this service (kw52-snap --scale)");
        } else if (name == "quality") {
            auto quality = WholeField(value, "quality", 1, 100);
            if (!quality) return quality.error();
            o.quality = quality.value();
        } else if (name == "wait-for") {
            if (!value.is_string()) return Bad("\"wait-for\" wants a script expression");
            o.waitFor = value.get<std::string>();
        } else if (name == "delay") {
            // The ceiling is the operator's limit: with the default RequestLimits, a delay of 61
            // is refused and 60 passes.
            auto delay = SecondsField(value, "delay", 0, limits.maxDelaySeconds);
            if (!delay) return delay.error();
            o.delaySeconds = delay.value();
        } else if (name == "timeout") {
            auto timeout = SecondsField(value, "timeout", 0, limits.maxTimeoutSeconds);
            // SecondsField allows 0, so zero is refused separately. Both cases share one message
            // that states the real range, above 0 up to the maximum.
            if (!timeout || timeout.value() <= 0)
                return Bad("\"timeout\" wants seconds above 0, up to " + std::to_string(int(limits.maxTimeoutSeconds)) +
                           " (--max-timeout)");
            o.timeoutSeconds = timeout.value();
        } else if (name == "lazy" || name == "keep-scrollbar" || name == "raise-bottom" || name == "allow-http-error") {
            auto flag = FlagField(value, name.c_str());
            if (!flag) return flag.error();
            (name == "lazy"             ? o.loadLazy
             : name == "keep-scrollbar" ? o.keepScrollbar
             : name == "raise-bottom"   ? o.raiseBottom
                                        : o.allowHttpError) = flag.value();
        } else if (name == "height") {
            auto height = WholeField(value, "height", 100, 16384);
            if (!height) return height.error();
            o.height = height.value();
        } else if (name == "viewport-only" || name == "javascript") {
            auto flag = FlagField(value, name.c_str());
            if (!flag) return flag.error();
            (name == "viewport-only" ? o.viewportOnly : o.javascript) = flag.value();
        } else if (name == "style" || name == "script") {
            if (!value.is_string()) return Bad("\"" + name + "\" wants text");
            (name == "style" ? o.style : o.script) = value.get<std::string>();
        } else if (name == "hide" || name == "remove" || name == "mask") {
            // One selector or a list of them.
            std::vector<std::string> selectors;
            // A lone value is wrapped in a one-item array so that one loop serves both shapes. An
            // empty array yields no selectors and so replaces the defaults with none.
            for (const json& item : value.is_array() ? value : json::array({value})) {
                if (!item.is_string() || item.get<std::string>().empty())
                    return Bad("\"" + name + "\" wants CSS selectors");
                selectors.push_back(item.get<std::string>());
            }
            (name == "hide" ? o.hide : name == "remove" ? o.remove : o.mask) = selectors;
        } else if (name == "selector") {
            if (!value.is_string()) return Bad("\"selector\" wants a CSS selector");
            o.selector = value.get<std::string>();
        } else if (name == "padding") {
            auto padding = WholeField(value, "padding", 0, 10000);
            if (!padding) return padding.error();
            o.padding = padding.value();
        } else if (name == "user-agent" || name == "auth") {
            if (!value.is_string()) return Bad("\"" + name + "\" wants text");
            const std::string text = value.get<std::string>();
            // An empty auth is let through and clears the default credentials. Otherwise a colon
            // is needed and the user part before it cannot be empty, so "u:" passes and ":p" is
            // refused.
            if (name == "auth" && !text.empty() && (text.find(':') == std::string::npos || text.front() == ':'))
                return Bad("\"auth\" wants \"user:password\"");
            (name == "auth" ? o.auth : o.userAgent) = text;
        } else if (name == "cookies") {
            std::vector<std::string> cookies;
            for (const json& item : value.is_array() ? value : json::array({value})) {
                // A non-string item becomes an empty text, which has no '=' and so gets the same
                // refusal. A ';', CR or LF would split one item into several cookies or end the
                // header line. An empty value such as "n=" passes.
                const std::string cookie = item.is_string() ? item.get<std::string>() : "";
                const auto equals = cookie.find('=');
                if (equals == 0 || equals == std::string::npos || cookie.find_first_of(";\r\n") != std::string::npos)
                    return Bad("\"cookies\" wants \"name=value\" texts");
                cookies.push_back(cookie);
            }
            o.cookies = cookies;
        } else if (name == "headers") {
            // "Name: value" texts, one or a list; the values are never repeated.
            std::vector<std::pair<std::string, std::string>> headers;
            for (const json& item : value.is_array() ? value : json::array({value})) {
                if (!item.is_string()) return Bad("\"headers\" wants \"Name: value\" texts");
                // CheckHeader is shared with the command line's --header, so a header refused
                // there is refused here too, with the same wording after the field name.
                const HeaderCheck header = CheckHeader(item.get<std::string>());
                if (!header.error.empty()) return Bad("\"headers\": a header " + header.error);
                headers.emplace_back(header.name, header.value);
            }
            o.headers = headers;
        } else if (name == "color-scheme") {
            // The engine holds it for the whole process: only the service's own.
            if (!value.is_string() || (value != "light" && value != "dark"))
                return Bad("\"color-scheme\" wants \"dark\" or \"light\"");
            // Only the value the service already runs with is accepted. It is not stored, because
            // request.options already carries it from the defaults.
            if (value != defaults.colorScheme)
                return Bad("\"color-scheme\" is " + defaults.colorScheme +
                           " here: it holds for the whole process (kw52-snap --color-scheme)");
        } else if (name == "reduced-motion") {
            auto flag = FlagField(value, "reduced-motion");
            if (!flag) return flag.error();
            if (flag.value() != defaults.reducedMotion)
                return Bad(std::string("\"reduced-motion\" is ") + (defaults.reducedMotion ? "true" : "false") +
                           " here: it holds for the whole process (kw52-snap --reduced-motion)");
        } else {
            return Bad("unknown field \"" + name + "\"");
        }
    }
    // Checked after the loop because fields arrive in key order and "address" may come after
    // others.
    if (request.address.empty()) return Bad("no \"address\"");
    const Result<std::string> uri = CheckSnapAddress(request.address);
    if (!uri) return Bad(uri.error().message);
    // Decided on the scheme as the engine reads it: FILE: and File: are file:.
    OwnedText scheme(g_uri_parse_scheme(uri.value().c_str()));
    const std::string lower = scheme ? OwnedText(g_ascii_strdown(scheme.get(), -1)).get() : "";
    // CheckSnapAddress also lets file:, data: and about: through for the command line, so the
    // service narrows it here. A data: address, for example, passes that check and gets the second
    // refusal below.
    if (lower == "file") return Bad("the service does not load file: addresses");
    if (lower != "http" && lower != "https") return Bad("only http: and https: addresses are loaded here");
    // The stored uri is the normalized one from CheckSnapAddress, while address keeps the text as
    // given.
    request.uri = uri.value();
    return request;
}

// Text fields such as style, script or selectors may hold invalid UTF-8; dump is called with
// error_handler_t::replace, so such bytes are replaced instead of throwing.
std::string PageOptionsJson(const PageOptions& o, ImageFormat format) {
    // ExtensionFor gives a dotted extension. ".jpg" is written as "jpeg" and any other just loses
    // its dot (".webp" gives "webp"), matching the names "format" accepts.
    std::string extension = ExtensionFor(format);
    // The keys are the field names ParseServiceRequest reads, so the text can be read back. A
    // reader accepts color-scheme and reduced-motion only when its defaults match them. maxHeight
    // is not written.
    const json object = {{"width", o.width},
                         {"format", extension == ".jpg" ? "jpeg" : extension.substr(1)},
                         {"quality", o.quality},
                         {"wait-for", o.waitFor},
                         {"delay", o.delaySeconds},
                         {"timeout", o.timeoutSeconds},
                         {"lazy", o.loadLazy},
                         {"keep-scrollbar", o.keepScrollbar},
                         {"raise-bottom", o.raiseBottom},
                         {"allow-http-error", o.allowHttpError},
                         {"height", o.height},
                         {"viewport-only", o.viewportOnly},
                         {"style", o.style},
                         {"script", o.script},
                         {"hide", o.hide},
                         {"remove", o.remove},
                         {"mask", o.mask},
                         {"javascript", o.javascript},
                         {"selector", o.selector},
                         {"padding", o.padding},
                         {"user-agent", o.userAgent},
                         {"color-scheme", o.colorScheme},
                         {"reduced-motion", o.reducedMotion}};
    // Credentials, headers and cookies stay out: a job's options are stored
    // where others can read them.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Cancelled, Busy and Unavailable all map to 503: the job could not be taken, as opposed to a page
// that failed (422). Refused, an address the policy turns down, is 403.
int ServiceStatusFor(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::BadInput: return 400;
        case ErrorKind::TimedOut: return 504;
        case ErrorKind::Refused: return 403;
        case ErrorKind::CannotWrite: return 500;
        case ErrorKind::Cancelled:
        case ErrorKind::Busy:
        case ErrorKind::Unavailable: return 503;
        case ErrorKind::LoadFailed:
        case ErrorKind::Unverified:
        case ErrorKind::TooLarge:
        case ErrorKind::PageFailed: return 422;
    }
    // Reached only for a value outside the enumerators, since every case above returns.
    return 422;
}

std::string ServiceErrorBody(const std::string& message) {
    // Messages may carry page text; the replace handler keeps invalid UTF-8 from throwing.
    return json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool BearerTokenMatches(const char* authorization, const std::string& token) {
    // An empty configured token never matches, so with no token set no Authorization header passes
    // this check.
    if (!authorization || token.empty()) return false;
    static const char kScheme[] = "Bearer ";
    // The scheme word is matched without regard to case, so "bearer abc" and "BEARER abc" both
    // reach the comparison. The single space after it is required.
    if (g_ascii_strncasecmp(authorization, kScheme, sizeof kScheme - 1) != 0) return false;
    const char* given = authorization + sizeof kScheme - 1;
    const std::size_t length = std::strlen(given);
    // Every byte is looked at whatever differs, so the time says nothing
    // of how much of the token was right.
    unsigned char difference = length == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(token[i] ^ (i < length ? given[i] : 0));
    return difference == 0;
}

}  // namespace kw52
