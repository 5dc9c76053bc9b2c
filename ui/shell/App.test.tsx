import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { HOST_UNAVAILABLE } from "./host";

afterEach(() => {
  delete window.__VOCARO_HOST__;
});

describe("App", () => {
  it("shows the name and version the host answers", async () => {
    const invoke = vi.fn().mockResolvedValue({ name: "Vocaro", version: "0.1.0" });
    window.__VOCARO_HOST__ = { invoke, listen: () => () => {} };
    render(<App />);
    expect(await screen.findByText("Vocaro 0.1.0")).toBeInTheDocument();
    expect(invoke).toHaveBeenCalledWith("app_info", undefined);
  });

  it("says the host is missing in a plain browser", async () => {
    render(<App />);
    expect(await screen.findByRole("alert")).toHaveTextContent(HOST_UNAVAILABLE);
  });
});
