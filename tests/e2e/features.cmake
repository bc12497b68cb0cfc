# Feature tests in the real window: page scripts, downloads and notices, window state, shortcut.
# Tests of one program variant share its start-page port, so they run one after another.
kv_e2e_test(feat_page test_feat_page.py PROGRAMS feat-page TIMEOUT 120)
kv_e2e_test(feat_downloads test_feat_downloads.py PROGRAMS feat-page TIMEOUT 150)
kv_e2e_test(sandbox test_sandbox.py PROGRAMS feat-page TIMEOUT 150)
kv_e2e_test(feat_window_state test_feat_window_state.py PROGRAMS feat-state TIMEOUT 150)
kv_e2e_test(feat_shortcut test_feat_shortcut.py PROGRAMS feat-shortcut TIMEOUT 90)
