// The protocol half of PluginClient: command lines out, event lines in, and the hello handshake
// that opens the audio path.
#include "OndrelCore/Plugins/PluginClient.h"
#include "OndrelCore/Plugins/PluginEventLine.h"
#include "OndrelCore/Plugins/PluginWriter.h"

#include <nlohmann/json.hpp>

namespace ondrel {

void PluginClient::send(std::string_view command) { send(command, nlohmann::json(nullptr)); }

void PluginClient::send(std::string_view command, const nlohmann::json& parameters) {
  if (!writer_) return;
  std::string line;
  try {
    nlohmann::json object = parameters.is_object() ? parameters : nlohmann::json::object();
    object["command"] = std::string(command);
    line = object.dump();
  } catch (const nlohmann::json::exception&) {
    return;  // a value JSON cannot carry (text that is not UTF-8): the command is dropped
  }
  line += '\n';
  writer_->write(std::move(line), std::string(command));
}

void PluginClient::handle(std::string_view line) {
  if (exitReported_) return;
  auto raw = plugin::decodeRawEvent(line);
  if (!raw) return;
  if (raw->event == "hello") {
    hello(*raw);
    return;
  }
  auto event = plugin::eventFromRaw(*raw);
  if (event && onEvent) onEvent(*event);
}

void PluginClient::hello(const plugin::RawEvent& raw) {
  if (sound_ || !audio_) return;
  auto check = plugin::checkHello(raw, plugin_.name());
  if (check.failure) {
    if (onEvent) {
      Event error;
      error.kind = Event::Kind::error;
      error.text = *check.failure;
      onEvent(error);
    }
    stop(false);
    return;
  }
  auto sound = std::make_shared<PipeSource>(std::move(*audio_), check.sampleRate, check.channels);
  audio_.reset();
  sound->start();
  sound_ = std::move(sound);
  features_.clear();
  if (raw.features) features_.insert(raw.features->begin(), raw.features->end());
  names_ = raw.names.value_or(std::map<std::string, std::string>{});
  if (onEvent) {
    Event event;
    event.kind = Event::Kind::hello;
    onEvent(event);
  }
}

}  // namespace ondrel
