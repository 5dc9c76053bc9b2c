// Every name the page uses on the host bridge, in one place; the native shells register exactly these.

export const Command = {
  // Commands of the host core.
  appInfo: "app_info",
  listAudioDevices: "list_audio_devices",
  startCall: "start_call",
  stopCall: "stop_call",
  setMuted: "set_muted",
  // One side of the live call started again: another device, or a reconnect after its stream gave up.
  restartSide: "restart_side",
  // Both sides captured for their level meters only, before a call.
  startAudioCheck: "start_audio_check",
  stopAudioCheck: "stop_audio_check",
  saveCall: "save_call",
  listCalls: "list_calls",
  deleteCall: "delete_call",
  clearCalls: "clear_calls",
  // History at any size: what the list shows, one whole record when it is opened, and full-text search.
  listCallSummaries: "list_call_summaries",
  getCall: "get_call",
  searchCalls: "search_calls",
  // A file the page built, written where the user chooses in the save dialog.
  exportFile: "export_file",
  // The live call kept on disk as it goes, and the one a crash left.
  callJournalOpen: "call_journal_open",
  callJournalAppend: "call_journal_append",
  callJournalDiscard: "call_journal_discard",
  recoveredCall: "recovered_call",
  // The app's own local services: the coach's address and this launch's key (null: a hosted backend).
  localServices: "local_services",
  // Window facilities.
  windowMinimize: "window_minimize",
  windowToggleMaximize: "window_toggle_maximize",
  windowClose: "window_close",
  windowIsMaximized: "window_is_maximized",
  windowStartDragging: "window_start_dragging",
  // During a call the window's close asks the page first, and a session end lets it save the call.
  windowGuardClose: "window_guard_close",
  // The compact call view: a small panel kept above other windows, then the full window given back.
  windowEnterCompact: "window_enter_compact",
  windowSetKeepAbove: "window_set_keep_above",
  windowRestoreGeometry: "window_restore_geometry",
  windowOuterPosition: "window_outer_position",
  windowIsCompact: "window_is_compact",
  windowIsAlwaysOnTop: "window_is_always_on_top",
  // Opener.
  openUrl: "open_url",
  revealPath: "reveal_path",
  // Process control.
  appExit: "app_exit",
  appRestart: "app_restart",
  // Deep links.
  deepLinkCurrent: "deep_link_current",
  // The system keyring: one secret under the app's name (the remembered sign-in session).
  secretRead: "secret_read",
  secretWrite: "secret_write",
  // Start-up trace (benchmarks): the page reports its first paint.
  appMark: "app_mark",
  // Updater.
  updateCheck: "update_check",
  updateDownloadAndInstall: "update_download_and_install",
} as const;

export const HostEvent = {
  transcript: "vo:transcript",
  transcriptGap: "vo:transcript-gap",
  sttReconnecting: "vo:stt-reconnecting",
  sttConnected: "vo:stt-connected",
  callError: "vo:call-error",
  audioLevel: "vo:audio-level",
  audioHealth: "vo:audio-health",
  windowResized: "vo:window-resized",
  deepLink: "vo:deep-link",
  services: "vo:services",
  closeRequested: "vo:close-requested",
  sessionEnding: "vo:session-ending",
} as const;
