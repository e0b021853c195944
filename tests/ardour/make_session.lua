-- Builds and saves an Ardour session the way a user would in the mixer: one stereo track
-- whose chain is a steady tone (Ardour's own SinGen) into QuorviVoice as a Linux VST,
-- with automation drawn on the plug-in's OutGain and played back.
--
--   ardour7-lua make_session.lua SESSION_DIR SNAPSHOT SPLIT_SECONDS LENGTH_SECONDS
--
-- OutGain (index 15) maps a normalized v to 36·v − 24 dB, so 24/36 is 0 dB and 0 is
-- −24 dB. The automation holds 0 dB until just before SPLIT_SECONDS and −24 dB from there
-- to LENGTH_SECONDS; the short ramp between keeps the two parts flat, since Ardour
-- interpolates linearly between points.
--
-- The tone stands in for a recording because Ardour 7.3's headless interpreter has no
-- binding to import a sound file (that lives in the GUI's Editor object). Any error ends
-- the interpreter with status 1.

-- The folder of this script, for the builder it shares with the other session script.
dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "voice_track.lua")

local session_dir, snapshot = arg[1], arg[2]
local split_seconds, length_seconds = tonumber(arg[3]), tonumber(arg[4])
assert(session_dir and snapshot and split_seconds and length_seconds,
	"usage: make_session.lua SESSION_DIR SNAPSHOT SPLIT_SECONDS LENGTH_SECONDS")

local rate = 48000
-- QV_ARDOUR_FORMAT=lv2 inserts the LV2 build instead: its OutGain is control port 21 and
-- carries decibels. Ardour names it by its port in the session, but plugin_automation
-- counts the control ports, the latency output first: there it is the 16th, 0-based.
local lv2 = os.getenv("QV_ARDOUR_FORMAT") == "lv2"
local out_gain_index = lv2 and 21 or 15
local out_gain_control = lv2 and 16 or 15
local unity = lv2 and 0 or 24 / 36
local minus24 = lv2 and -24 or 0

local auto_state_names = {
	[ARDOUR.AutoState.Off] = "Off",
	[ARDOUR.AutoState.Write] = "Write",
	[ARDOUR.AutoState.Touch] = "Touch",
	[ARDOUR.AutoState.Play] = "Play",
	[ARDOUR.AutoState.Latch] = "Latch",
}

local _, _, plugin = voice_track(session_dir, snapshot, rate, lv2)

local insert = plugin:to_insert()
local vst = insert:plugin(0)
print(string.format("ardour: QuorviVoice inserted, %d parameters, latency %d samples",
	vst:parameter_count(), plugin:to_latent():effective_latency()))

local list, events, descriptor = ARDOUR.LuaAPI.plugin_automation(plugin, out_gain_control)
assert(not list:isnil(), "OutGain has no automation list")
if lv2 then
	assert(descriptor.lower == -24 and descriptor.upper == 12, "OutGain is not -24..12 dB")
else
	assert(descriptor.lower == 0 and descriptor.upper == 1, "OutGain is not normalized")
end

local function at(seconds)
	return Temporal.timepos_t(math.floor(seconds * rate + 0.5))
end
events:add(at(0), unity, false, false)
events:add(at(split_seconds - 0.1), unity, false, false)
events:add(at(split_seconds), minus24, false, false)
events:add(at(length_seconds), minus24, false, false)

local control = plugin:to_automatable():automation_control(
	Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, out_gain_index), false)
assert(not control:isnil(), "OutGain has no automation control")
-- Ardour ignores this request for a control it flagged NotAutomatable; the state is read
-- back and reported, and the export shows whether the automation plays.
control:set_automation_state(ARDOUR.AutoState.Play)
print(string.format("ardour: OutGain automation: %d points, state %s", list:size(),
	auto_state_names[control:automation_state()] or tostring(control:automation_state())))

assert(Session:save_state("", false, false, false, false, false) == 0, "could not save the session")
print("ardour: saved " .. session_dir .. "/" .. snapshot .. ".ardour")
