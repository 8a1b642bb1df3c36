/*
 * Turns the fields of a job read from a Redis stream into the JSON body of a capture request, or a
 * BadInput reason. It accepts only the fields address, n, name and options, checks their sizes and
 * forms, and returns the options object with the job's address set in it.
 */
#include "snap/stream_job_check.h"

#include <nlohmann/json.hpp>

namespace kw52 {

namespace {

using nlohmann::json;

Error Bad(const std::string& message) { return Fail(ErrorKind::BadInput, message); }

// A field's name as shown in a reason: no more than a line of it.
std::string Shown(const std::string& name) {
    // Cuts the name to 64 bytes and turns control characters into '?', so a reason stays on one
    // line.
    std::string shown = name.size() > 64 ? name.substr(0, 64) + "..." : name;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return "\"" + shown + "\"";
}

}  // namespace

Result<std::string> JobRequestBody(const std::map<std::string, std::string>& fields) {
    for (const auto& [name, value] : fields)
        if (name != "address" && name != "n" && name != "name" && name != "options")
            return Bad("the job has an unknown field " + Shown(name));
    const auto field = [&](const char* name) {
        const auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    };
    const std::string address = field("address");
    if (address.empty()) return Bad("the job has no \"address\"");
    if (address.size() > kMaxJobAddress)
        return Bad("the job's address is longer than " + std::to_string(kMaxJobAddress) + " bytes");
    const std::string n = field("n");
    // At most 18 digits keeps the number below 10^18, within a 64-bit signed integer.
    if (fields.count("n") && (n.empty() || n.size() > 18 || n.find_first_not_of("0123456789") != std::string::npos))
        return Bad("the job's \"n\" is not a whole number");
    const std::string name = field("name");
    if (name.size() > kMaxJobName)
        return Bad("the job's file name is longer than " + std::to_string(kMaxJobName) + " bytes");
    // Checks each slash-separated part of the name: "a/b" checks "a", then "b". The `<=` bound
    // also checks the part after a trailing slash.
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        if (slash - start > kMaxJobNamePart)
            return Bad("the job's file name has a part longer than " + std::to_string(kMaxJobNamePart) + " bytes");
        start = slash + 1;
    }
    json body = json::object();
    if (fields.count("options")) {
        // Parsed without exceptions: bad JSON becomes a discarded value, which is not an object.
        body = json::parse(field("options"), nullptr, false);
        if (!body.is_object()) return Bad("the job's \"options\" are not a JSON object");
    }
    for (const char* secret : {"auth", "headers", "cookies"})
        if (body.contains(secret))
            return Bad("the job's options carry \"" + std::string(secret) +
                       "\": secrets do not travel in the stream; give them to the workers (--auth, --header, "
                       "--cookie)");
    if (body.contains("address")) return Bad("the job's options name an \"address\" of their own");
    body["address"] = address;
    // Invalid UTF-8 in strings is replaced instead of throwing.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kw52
