// Protocol test page: stands in for the editor's bundle until the page
// exists. It speaks the page side of the native bridge so the web view back
// end can be tested and measured against a real engine:
//  - it reports "pageReady" with the initialisation data once this module runs;
//  - it answers "echoEvent" by emitting "echoed" with the payload it parsed;
//  - it counts "countedEvent" and emits "countDone" when the expected number arrived;
//  - window.quaroTest offers native function calls, fetches, a full-page link
//    to a new window, and timed round trips.

const juce = window.__JUCE__;
const backend = juce.backend;

let nextResultId = 0;
const pendingCalls = new Map();

backend.addEventListener("__juce__complete", ({ promiseId, result }) => {
  const resolve = pendingCalls.get(promiseId);

  if (resolve !== undefined) {
    pendingCalls.delete(promiseId);
    resolve(result);
  }
});

function callNative(name, ...params) {
  const resultId = nextResultId++;
  return new Promise((resolve) => {
    pendingCalls.set(resultId, resolve);
    backend.emitEvent("__juce__invoke", { name, params, resultId });
  });
}

backend.addEventListener("echoEvent", (payload) => {
  backend.emitEvent("echoed", payload);
});

let counted = 0;
backend.addEventListener("countedEvent", (payload) => {
  counted += 1;

  if (counted === payload.total) {
    backend.emitEvent("countDone", { count: counted });
    counted = 0;
  }
});

window.quaroTest = {
  callNative,

  callAndReport(name, ...params) {
    callNative(name, ...params).then((result) => backend.emitEvent("callResult", { name, result }));
  },

  reportStatus(path) {
    fetch(path)
      .then((response) => backend.emitEvent("fetchStatus", {
        path,
        status: response.status,
        allowOrigin: response.headers.get("Access-Control-Allow-Origin"),
        contentType: response.headers.get("Content-Type"),
      }))
      .catch((error) => backend.emitEvent("fetchStatus", { path, status: -1, error: String(error) }));
  },

  // Covers the page with one link that opens a new window, for a real click.
  showLink(url) {
    const link = document.createElement("a");
    link.href = url;
    link.target = "_blank";
    link.textContent = url;
    link.style.cssText = "position: fixed; inset: 0; display: block; background: #D59F1F;";
    document.body.appendChild(link);
  },

  async runRoundTrips(count) {
    const start = performance.now();

    for (let i = 0; i < count; ++i)
      await callNative("echo", i);

    backend.emitEvent("roundTripsDone", { count, milliseconds: performance.now() - start });
  },
};

document.getElementById("status").textContent = "Quaro protocol test page: ready";

backend.emitEvent("pageReady", {
  href: window.location.href,
  initialisationData: juce.initialisationData,
});
