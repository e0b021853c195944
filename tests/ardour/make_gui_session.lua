-- Builds the session the GUI check opens in Ardour's real window: one stereo track whose
-- chain is Ardour's SinGen into QuorviVoice (QV_ARDOUR_FORMAT=lv2 inserts the LV2 build),
-- with no automation on the plug-in, so edits made in its editor are the values Ardour
-- keeps.
--
--   ardour7-lua make_gui_session.lua SESSION_DIR SNAPSHOT LENGTH_SECONDS
--
-- A steady tone would leave every live display of the editor at rest after a few ticks,
-- and a resting editor draws nothing whether it is shown or hidden, so comparing the two
-- would prove nothing. The tone's frequency is therefore automated as a sung line: a note
-- every half second, a glide between some of them, over the whole session length.
--
-- Any error ends the interpreter with status 1.

-- The folder of this script, for the builder it shares with the other session script.
dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "voice_track.lua")

local session_dir, snapshot = arg[1], arg[2]
local length_seconds = tonumber(arg[3])
assert(session_dir and snapshot and length_seconds,
	"usage: make_gui_session.lua SESSION_DIR SNAPSHOT LENGTH_SECONDS")

local rate = 48000
local lv2 = os.getenv("QV_ARDOUR_FORMAT") == "lv2"

local _, tone, plugin = voice_track(session_dir, snapshot, rate, lv2)

-- E minor around A3, in and slightly out of tune, so the detector, the target and the
-- ribbon all keep moving.
local line = { 220, 246.9, 261.6, 246.9, 220, 196, 207, 220, 293.7, 329.6, 293.7, 246.9 }
local list, events = ARDOUR.LuaAPI.plugin_automation(tone, 0)
assert(not list:isnil(), "SinGen's frequency has no automation list")
local function at(seconds)
	return Temporal.timepos_t(math.floor(seconds * rate + 0.5))
end
local step = 0.5
local n = 0
local t = 0
while t < length_seconds do
	local f = line[(n % #line) + 1]
	events:add(at(t), f, false, false)
	-- Every third note glides into the next instead of stepping.
	if n % 3 ~= 2 then
		events:add(at(t + step - 0.05), f, false, false)
	end
	n = n + 1
	t = n * step
end
local control = tone:to_automatable():automation_control(
	Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, 0), false)
assert(not control:isnil(), "SinGen's frequency has no automation control")
control:set_automation_state(ARDOUR.AutoState.Play)

print(string.format("ardour: QuorviVoice inserted, %d parameters, tone automated with %d points",
	plugin:to_insert():plugin(0):parameter_count(), list:size()))

assert(Session:save_state("", false, false, false, false, false) == 0, "could not save the session")
print("ardour: saved " .. session_dir .. "/" .. snapshot .. ".ardour")
