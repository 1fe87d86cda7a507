// The whole page over the demo engine, for view tests.
import { act, render } from "@testing-library/react";
import { App } from "../App";
import { installDemoEngine } from "../bridge/demoEngine";
import { FakeBridge } from "../bridge/fakeBridge";
import { Store, StoreContext } from "../store";
import { STEP_GATHER_MS } from "../store/livePacer";

/** Renders the page over the demo engine and waits until it has loaded; the calls of loading are forgotten. */
export async function renderPage(setup: (fake: FakeBridge, engine: ReturnType<typeof installDemoEngine>) => void = () => {}) {
  const fake = new FakeBridge();
  const engine = installDemoEngine(fake);
  setup(fake, engine);
  const store = new Store(fake);
  render(
    <StoreContext.Provider value={store}>
      <App />
    </StoreContext.Provider>,
  );
  await act(() => store.start());
  await act(nextPaint);
  fake.calls.length = 0;
  return { fake, store, engine };
}

/** Waits until the frame being built has been painted (the lower panels follow the first one). */
export const nextPaint = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done)));

/** The same, under the short name the view tests use. */
export const page = renderPage;

/** Lets the fake's replies and the store's updates run. */
export const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

/** Waits until a step the engine sent has shown: a step with no triggers
    waits this long for them. */
export const stepShown = () => act(() => new Promise<void>((done) => setTimeout(done, STEP_GATHER_MS + 1)));
