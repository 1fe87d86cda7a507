import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "./App";
import { installDemoEngine } from "./bridge/demoEngine";
import { FakeBridge } from "./bridge/fakeBridge";
import { Store, StoreContext } from "./store";
import { nextPaint } from "./views/testPage";

afterEach(cleanup);

describe("the page's first paint", () => {
  it("shows the top bar and the tracks with the first state, and the lower panels only after that has been painted", async () => {
    const fake = new FakeBridge();
    installDemoEngine(fake);
    const store = new Store(fake);
    render(
      <StoreContext.Provider value={store}>
        <App />
      </StoreContext.Provider>,
    );
    expect(screen.queryByTestId("parameter-panel")).toBeNull();
    await act(() => store.start());

    // The commit that brings the state in: the frame, not yet the panels.
    expect(store.getState().ready).toBe(true);
    expect(screen.getByTestId("play")).toBeTruthy();
    expect(screen.getAllByTestId("track-row").length).toBe(store.getState().tracks.length);
    expect(screen.queryByTestId("parameter-panel")).toBeNull();
    expect(store.getState().panelsShown).toBe(false);
    expect(performance.getEntriesByName("quaro:committed").length).toBe(1);
    expect(performance.getEntriesByName("quaro:painted").length).toBe(0);

    await act(nextPaint);
    expect(performance.getEntriesByName("quaro:painted").length).toBe(1);
    expect(store.getState().panelsShown).toBe(true);
    expect(screen.getByTestId("parameter-panel")).toBeTruthy();
    expect(performance.getEntriesByName("quaro:panels").length).toBe(1);
  });
});
