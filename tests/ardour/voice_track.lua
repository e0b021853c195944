-- Shared by the session builders: a new session at 48 kHz with one stereo track "Voice"
-- whose chain is Ardour's SinGen (A3 at -18 dB peak: a voice's range, with headroom for
-- the default program's layers) into QuorviVoice, the LV2 build when lv2 is set. The
-- plug-in is found in Ardour's caches, which the caller filled with its scanner: this
-- interpreter only reads them and never scans.
function voice_track(session_dir, snapshot, rate, lv2)
	assert(create_session(session_dir, snapshot, rate), "could not create the session")

	local track = Session:new_audio_track(2, 2, nil, 1, "Voice",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
	assert(track, "could not add a track")

	local tone = ARDOUR.LuaAPI.new_luaproc(Session, "SinGen")
	assert(not tone:isnil(), "Ardour's SinGen script is missing")
	ARDOUR.LuaAPI.set_processor_param(tone, 0, 220)
	ARDOUR.LuaAPI.set_processor_param(tone, 1, -18)
	assert(track:add_processor_by_index(tone, 0, nil, true) == 0, "could not insert the tone")

	local plugin = lv2
		and ARDOUR.LuaAPI.new_plugin(Session, "urn:quorvi-audio:quorvivoice", ARDOUR.PluginType.LV2, "")
		or ARDOUR.LuaAPI.new_plugin(Session, "QuorviVoice", ARDOUR.PluginType.LXVST, "")
	assert(not plugin:isnil(), "QuorviVoice is not among Ardour's plug-ins")
	assert(track:add_processor_by_index(plugin, 1, nil, true) == 0, "could not insert QuorviVoice")
	return track, tone, plugin
end
