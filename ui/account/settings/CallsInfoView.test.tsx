import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, it } from "vitest";
import { useNavigation } from "../../shell/navigation";
import { CallsInfoView } from "./CallsInfoView";

it("shows the calling-app advice without the onboarding footer and leads back to Settings", async () => {
  useNavigation.setState({ view: "calls-info" });
  render(<CallsInfoView />);
  expect(screen.getByRole("heading", { name: "How you'll take calls" })).toBeInTheDocument();
  expect(screen.getByRole("button", { name: /Google Voice/ })).toBeInTheDocument();
  expect(screen.queryByRole("button", { name: /Skip for now|finish/ })).toBeNull();
  await userEvent.click(screen.getByRole("button", { name: "← Settings" }));
  expect(useNavigation.getState().view).toBe("settings");
});
