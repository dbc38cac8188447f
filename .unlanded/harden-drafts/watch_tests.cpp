
// A server deleted while a reconnect try imports its profile stays gone: the try
// brings nothing up, and its id never goes to the next server saved.
TEST(Watch, ServerDeletedDuringAReconnectTryStaysGone) {
  WatchRig rig;
  rig.connect_up();
  rig.machine.knob("import.delay", "1.5");
  rig.drop();
  // The try's reset has cleared the record and its import is under way.
  ASSERT_TRUE(rig.until([&] { return rig.engine_calls("import") == 2; }));
  ASSERT_TRUE(rig.core->call("dev_delete_config", {{"id", rig.server_id}}).contains("ok"));
  const std::int64_t next = rig.save("Paris", testing::kStandInConf);
  EXPECT_NE(next, rig.server_id);
  ASSERT_TRUE(rig.wait_events({"connected", "connecting", "disconnected"})) << dump_compact(json(rig.tunnel_events()));
  EXPECT_EQ(rig.core->call("session_info")["ok"]["server_id"], nullptr);
  EXPECT_FALSE(fs::exists(rig.machine.state() / "tunnel.up"));
  rig.expect_clean();
  // After a restart the freed id is still not given out again.
  ASSERT_TRUE(rig.core->call("dev_delete_config", {{"id", next}}).contains("ok"));
  EXPECT_EQ(rig.core->close_and_wait(), 0);
  Headless again(rig.machine.options("http://127.0.0.1:9/"));
  auto r = again.call("dev_save_config", {{"id", nullptr}, {"name", "Oslo"}, {"country", "NO"}, {"conf", testing::kStandInConf}});
  EXPECT_EQ(r["ok"]["id"], next + 1);
  EXPECT_EQ(again.close_and_wait(), 0);
}

// A connect to another server that fails before it touches the tunnel leaves the live
// tunnel as it was, still watched: a later drop is seen and repaired.
TEST(Watch, FailedConnectElsewhereKeepsTheWatch) {
  WatchRig rig;
  rig.connect_up();
  EXPECT_EQ(rig.connect(rig.server_id + 100).value("err", ""), "این کانفیگ دیگر وجود ندارد");
  rig.drop();
  ASSERT_TRUE(rig.wait_events({"connected", "connecting", "connected"})) << dump_compact(json(rig.tunnel_events()));
  EXPECT_EQ(rig.core->call("session_info")["ok"]["server_id"], rig.server_id);
  rig.expect_clean();
}

// Reconnect turned off during the wait before a try: no try runs, the tunnel is given up.
TEST(Watch, ReconnectTurnedOffDuringTheBackOffRunsNoTry) {
  WatchRig rig("1500,50,50,50,50,50");
  rig.connect_up();
  rig.drop();
  ASSERT_TRUE(rig.until([&] { return rig.reconnect_attempts() == std::vector<int>{1}; }));
  ASSERT_TRUE(rig.core->call("set_preferences", {{"autoReconnect", false}}).contains("ok"));
  ASSERT_TRUE(rig.wait_events({"connected", "connecting", "disconnected"})) << dump_compact(json(rig.tunnel_events()));
  EXPECT_EQ(rig.engine_calls("import"), 1u);
  EXPECT_TRUE(rig.log({"tunnel.reconnect.attempt"}).empty());
  rig.expect_clean();
}
