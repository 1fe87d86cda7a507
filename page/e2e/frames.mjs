// Frame times while the engine streams its live values: 16 drum tracks, the
// playhead and all four live-value events at 30 per second for three
// seconds, through the fake bridge. The browser's own trace gives the time
// of every task on the page's main thread (event handling, and each frame's
// style, layout and paint); requestAnimationFrame gives the frame intervals.
// Prints the longest figures against the 16 ms goal; fails when the 95th
// percentile of the tasks' CPU time passes 16 ms, which a shared machine's
// noise does not reach but a view that re-renders or re-lays out too much does.
import { check, openPage, screenshot } from "./harness.mjs";

export const name = "frame times with 16 tracks at 30 events per second";

export async function run(ctx) {
  const page = await openPage(ctx);

  // Fill the kit to 16 drum tracks through the demo engine, every step of
  // each on so every cell the playhead passes is a lit one.
  await page.evaluate(async () => {
    const fake = window.quaroFakeBridge;
    const voices = ["ZibKick1Voice", "DaisySPSnare", "HiHatVoice", "ClapVoice"];
    while (window.quaroPage.tracks().length < 17) await fake.call(10, { machineType: voices[window.quaroPage.tracks().length % 4] });
  });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="step-row"]').length === 16);
  const rows = await page.locator('[data-testid="step-row"]').count();
  check(rows === 16, `the grid shows 16 drum tracks (${rows})`);

  const cdp = await ctx.context.newCDPSession(page);
  const trace = [];
  cdp.on("Tracing.dataCollected", (e) => trace.push(...e.value));
  const traced = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.start", {
    traceConfig: { includedCategories: ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline"] },
    transferMode: "ReportEvents",
  });

  const result = await page.evaluate(
    ({ seconds, fps }) =>
      new Promise((resolve) => {
        const fake = window.quaroFakeBridge;
        const trackCount = window.quaroPage.tracks().length;
        const intervals = [];
        const handling = [];
        let last = 0;
        let running = true;
        const frame = (t) => {
          if (!running) return;
          if (last !== 0) intervals.push(t - last);
          last = t;
          requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);

        fake.emit("sequencerUpdate", {
          currentStep: 0, isPlaying: true, isRecording: false, isStandaloneMode: true, isHostMode: false,
          isHostSyncEnabled: false, currentPatternIndex: 0,
          mixers: Array.from({ length: trackCount }, () => ({ volume: 1, mute: false, solo: false })),
        });

        let tick = 0;
        const seeded = (n) => ((Math.sin(n * 12.9898) * 43758.5453) % 1 + 1) % 1;
        const started = performance.now();
        const finish = () => {
          clearInterval(timer);
          running = false;
          const lastStep = Math.floor(tick / 2) % 16;
          resolve({ intervals, handling, ticks: tick, lastStep, seconds: (performance.now() - started) / 1000 });
        };
        // A fixed number of ticks, so a busy machine that delays the timer
        // stretches the run instead of thinning the events.
        const timer = setInterval(() => {
          if (tick >= seconds * fps || performance.now() - started > seconds * 3000) {
            finish();
            return;
          }
          const t0 = performance.now();
          ++tick;
          const step = Math.floor(tick / 2) % 16;
          fake.emit("currentStepChanged", { step, trackStepPositions: Array.from({ length: trackCount }, () => step) });
          fake.emit("rmsMeterUpdate", {
            levels: Array.from({ length: trackCount }, (_, i) => {
              const v = seeded(tick * 31 + i);
              return { left: v, right: v * 0.9, mono: v * 0.95 };
            }),
          });
          fake.emit("compressorMeterUpdate", { levels: Array.from({ length: trackCount }, (_, i) => ({ gr: -6 * seeded(tick + i), in: -20, out: -24 })) });
          fake.emit("wtPositionUpdate", { positions: Array.from({ length: trackCount }, (_, i) => seeded(tick * 7 + i)) });
          fake.emit("lfoPositionUpdate", { phases: Array.from({ length: 8 }, (_, i) => (tick / 30 + i / 8) % 1), values: Array.from({ length: 8 }, (_, i) => Math.sin(tick / 5 + i)) });
          // React renders store updates in a microtask queued by the first
          // emit; this one runs after it.
          queueMicrotask(() => handling.push(performance.now() - t0));
        }, 1000 / fps);
      }),
    { seconds: 3, fps: 30 },
  );
  await cdp.send("Tracing.end");
  await traced;
  await cdp.detach();

  // Tasks of the renderer's main thread inside the measured window.
  const threads = new Map(trace.filter((e) => e.name === "thread_name").map((e) => [`${e.pid}:${e.tid}`, e.args.name]));
  const runs = trace.filter((e) => e.ph === "X" && e.name === "RunTask" && threads.get(`${e.pid}:${e.tid}`) === "CrRendererMain");
  // Wall time, and the thread's own CPU time, which other processes on a busy machine do not inflate.
  const tasks = runs.map((e) => e.dur / 1000).sort((a, b) => a - b);
  const cpu = runs.map((e) => (e.tdur ?? e.dur) / 1000).sort((a, b) => a - b);
  check(tasks.length > 100, `the trace holds the page's tasks (${tasks.length})`);
  const p95 = tasks[Math.floor(tasks.length * 0.95)];
  const longestTask = tasks.at(-1);
  const cpuP95 = cpu[Math.floor(cpu.length * 0.95)];
  const longestCpu = cpu.at(-1);

  const max = (a) => (a.length === 0 ? 0 : Math.max(...a));
  const sorted = [...result.intervals].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)] ?? 0;
  const dropped = result.intervals.filter((d) => d > median * 1.5).length;
  const worstHandling = max(result.handling);
  if (process.env.QUARO_E2E_VERBOSE) {
    const top = [...result.handling.entries()].sort((a, b) => b[1] - a[1]).slice(0, 6);
    ctx.report(`slowest ticks: ${top.map(([i, v]) => `#${i} ${v.toFixed(1)} ms`).join(", ")}; slowest tasks: ${tasks.slice(-6).map((v) => v.toFixed(1)).join(", ")}`);
  }
  ctx.report(
    `${result.ticks} event ticks of 5 events each in ${result.seconds.toFixed(1)} s, ${tasks.length} main-thread tasks: longest ${longestTask.toFixed(1)} ms, ` +
      `95th percentile ${p95.toFixed(1)} ms; in CPU time longest ${longestCpu.toFixed(1)} ms, 95th percentile ${cpuP95.toFixed(1)} ms ` +
      `(goal: no frame over 16 ms: ${longestTask <= 16 ? "met" : longestCpu <= 16 ? "met in CPU time" : "not met"}); ` +
      `longest handling of one tick ${worstHandling.toFixed(1)} ms; frames: median interval ${median.toFixed(1)} ms, ` +
      `longest ${max(result.intervals).toFixed(1)} ms, ${dropped} of ${result.intervals.length} late`,
  );

  // The events reached the views: every row's playhead sits on the last step sent.
  const lit = await page.locator(`[data-playhead="playing"][data-playhead-step="${result.lastStep}"]`).count();
  check(lit === 16, `every track shows the playhead on step ${result.lastStep + 1} (${lit} of 16)`);
  check(result.ticks === 90, `all 90 ticks were sent (${result.ticks} in ${result.seconds.toFixed(1)} s)`);
  check(cpuP95 <= 16, `95 % of the main-thread tasks take at most 16 ms of CPU time (${cpuP95.toFixed(1)} ms)`);
  await screenshot(page, ctx, "frames-16-tracks");
}
