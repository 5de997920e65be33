#include "core/event_sink.h"

#include "core/json_text.h"

namespace kavelo {

void TextEventSink::emit(std::string_view name, Json payload) {
  // Invalid UTF-8 never comes from the host, but a dump must not throw on it either.
  emit_serialized(name, to_json_text(payload));
}

void TextEventSink::emit_serialized(std::string_view name, std::string_view payload_json) {
  std::string text;
  append_event_text(text, name, payload_json);
  deliver(std::move(text));
}

void TextEventSink::emit_serialized_run(std::string_view name,
                                        const std::vector<std::string_view>& payloads_json) {
  if (!payloads_json.empty()) deliver_run(name, payloads_json);
}

void TextEventSink::deliver_run(std::string_view name,
                                const std::vector<std::string_view>& payloads_json) {
  for (auto payload : payloads_json) emit_serialized(name, payload);
}

}  // namespace kavelo
