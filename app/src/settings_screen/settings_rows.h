// The rows the section pages are made of: the device pickers, the
// microphone's gate and test, the sound rows, the shortcut recorder, the
// compact window's place and sliders, the room code's length, and the
// Friends and privacy and Phone pages.
#pragma once

#include "settings_screen/settings_screen.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvenar::settings_screen {

// The shown selection: "System default" for none and for a name no entry has.
std::string_view device_selection_text(std::span<const DeviceEntry> devices, const std::optional<std::string>& current);
void audio_device_picker(std::string_view label, std::string_view mark, std::span<const DeviceEntry> devices,
                         std::optional<std::string>& current);

inline constexpr float GATE_MIN_DB = -80, GATE_MAX_DB = -20;
// Where a level sits on the gate bar, 0..1.
float gate_fraction(float db);
// The whole dB the pointer at that fraction sets.
float gate_db_at(float fraction);
void gate_control(std::optional<float> live_level, float& gate_db);

void mic_test_button(bool busy, SettingsAction& action);
std::string mic_test_status_text(std::uint8_t state);
void mic_test_status(const MicTestView& status);

// Value × 100 rounded half to even, a space and "%".
std::string percent_text(float value);
void sounds_volume_row(float& volume, SettingsAction& action);

void take_recorded_shortcut(SettingsScreenState& state, settings_store::Stored& settings);
void shortcut_row(SettingsScreenState& state, settings_store::Stored& settings, std::string_view label,
                  std::uint8_t index);

// The translated name of the compact window's place ("Top left", "Where you put it").
std::string_view compact_anchor_name(settings_store::CompactAnchor anchor);
void compact_position_chooser(settings_store::CompactAnchor& anchor, SettingsAction& action);
void settings_slider_row(std::string_view label, std::string_view id, float& value, float min, float max,
                         float label_width);
void code_length_row(settings_store::CodeLength& length);

void privacy_page(SettingsScreenInputs& inputs);
void phone_page(SettingsScreenInputs& inputs);

}  // namespace tolvenar::settings_screen
