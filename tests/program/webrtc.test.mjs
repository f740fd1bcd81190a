import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Session, pidsOf, waitFor } from './driver.mjs';

// Device sync picks its transport from what the web view offers: a direct data channel needs a working
// RTCPeerConnection, and without one the peers of this program talk over relayed data (see README).
test('the web view has no usable WebRTC, so device sync uses relayed data', async (t) => {
  const s = await Session.start();
  t.after(async () => {
    await s.stop();
    for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
  });
  await waitFor('page load', async () => (await s.execute('return document.readyState')) === 'complete');
  const probe = await s.execute(`
    const Rtc = window.RTCPeerConnection;
    let usable = false;
    try { new Rtc().close(); usable = true; } catch {}
    return { present: typeof Rtc === 'function', usable };`);
  assert.deepEqual(probe, { present: false, usable: false });
});
