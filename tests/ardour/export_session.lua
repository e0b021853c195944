-- Loads a saved session, as reopening it in Ardour would, and exports the master bus
-- over 0..LENGTH_SECONDS to OUT_DIR/NAME.wav with Ardour's stock "WAV @ session-rate"
-- preset (16-bit, no normalizing). The export freewheels, so it takes well under the
-- session's length.
--
--   ardour7-lua export_session.lua SESSION_DIR SNAPSHOT OUT_DIR NAME LENGTH_SECONDS [reference]
--
-- With "reference", OutGain's automation is switched off first (the session file is not
-- saved again), so OutGain stays at its 0 dB default: the same audio without the
-- automation, against which the automated export is compared. Each export runs in an
-- interpreter of its own, so both start from a freshly loaded plug-in.
--
-- Any error ends the interpreter with status 1.

local session_dir, snapshot, out_dir, name = arg[1], arg[2], arg[3], arg[4]
local length_seconds = tonumber(arg[5])
local reference = arg[6] == "reference"
assert(session_dir and snapshot and out_dir and name and length_seconds,
	"usage: export_session.lua SESSION_DIR SNAPSHOT OUT_DIR NAME LENGTH_SECONDS [reference]")

local wav_preset = "75969a1c-3133-4694-864b-a1fa50e43348"
local out_gain_index = os.getenv("QV_ARDOUR_FORMAT") == "lv2" and 21 or 15

assert(load_session(session_dir, snapshot), "could not load the session")

local track = Session:route_by_name("Voice")
assert(not track:isnil(), "the session has no track Voice")
local plugin = track:nth_plugin(1)
assert(not plugin:isnil() and plugin:display_name() == "QuorviVoice",
	"the reloaded track has no QuorviVoice after the tone")

local control = plugin:to_automatable():automation_control(
	Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, out_gain_index), false)
print(string.format("ardour: reloaded, OutGain automation plays: %s",
	tostring(control:automation_state() == ARDOUR.AutoState.Play)))
if reference then
	control:set_automation_state(ARDOUR.AutoState.Off)
	print(string.format("ardour: reference export, OutGain automation off, OutGain %.4f",
		control:get_value()))
end

local export = Session:simple_export()
assert(export:set_preset(wav_preset), "Ardour's WAV export preset is missing")
export:set_folder(out_dir)
export:set_name(name)
export:set_range(0, math.floor(length_seconds * Session:nominal_sample_rate()))
assert(export:check_outputs(), "nothing to export: the session has no master bus")
assert(export:run_export(), "the export failed")
print("ardour: exported " .. out_dir .. "/" .. name .. ".wav")
