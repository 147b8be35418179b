// Bundled on its own for the browser scenarios: puts the fake native side and the shared fixtures on `window`
// so that an init script can install a scripted bridge before the page starts.
import { APP_FIXTURE, DEVICE_ID, MARKET_FIXTURE, ORDER, ORDER_DETAIL, signedIn, USERS } from "../fixtures";
import { fakeGit } from "../fixtures/git";
import { emitNative, nativeEvent, nativeExample, nativeKey, nativeReply } from "../fixtures/native";
import { MemoryProject } from "../fixtures/project";
import * as SELLER from "../fixtures/seller";
import * as WALLET from "../fixtures/wallet";
import { FakeBridge } from "../src/native/fakeBridge";

declare global {
  interface Window {
    PelkoFake: unknown;
  }
}

window.PelkoFake = {
  FakeBridge,
  APP_FIXTURE,
  USERS,
  DEVICE_ID,
  signedIn,
  MemoryProject,
  fakeGit,
  MARKET_FIXTURE,
  ORDER,
  ORDER_DETAIL,
  WALLET,
  SELLER,
  nativeExample,
  nativeEvent,
  nativeReply,
  emitNative,
  nativeKey,
};
