// What Ruvi, the setup guide, says on its own (not streamed from the backend).
import type { SellerProfile } from "./onboardingStore";

export const GREETING =
  "Hey, I'm Ruvi. I'll get you set up with a couple quick questions, no wrong answers. First up, what's your name?";
export const CHAT_FAILED = "Something interrupted us. Please try sending that again.";
export const BUILD_FAILED = "I couldn't finish setting up. Mind trying once more?";

/** The correction prompt after "Something look wrong?". */
export function correctionPrompt(profile: SellerProfile | null): string {
  const product = (typeof profile?.offer?.productType === "string" && profile.offer.productType) || "your service";
  const buyers = (typeof profile?.target?.industry === "string" && profile.target.industry) || "your customers";
  return `Of course, let's get it right. Right now I've got you down for selling ${product} to ${buyers}. What looked off, or what would you like to change?`;
}
