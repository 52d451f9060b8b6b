import { useStores } from "../../useStores";
import type { UserSession } from "./session";
import "./loginDialog.css";

/** The QR sign-in panel over the pet; its backdrop moves the window, its card is a section. */
export function LoginDialog({ session }: { session: UserSession }) {
  useStores(session);
  const { dialog } = session;
  if (!dialog.visible) return null;
  return (
    <div
      class="login-layer"
      onPointerDown={(event) => session.stopLayerPress(event)}
      onMouseDown={(event) => session.dragFromLoginLayer(event)}
    >
      <section class="login-dialog">
        <button class="login-close" type="button" aria-label="关闭" onClick={() => session.closeQrLogin()}>
          <img src="./ui/tilbar/close.png" alt="×" draggable={false} />
        </button>
        <h2>扫码登录桌宠</h2>
        {dialog.loading ? (
          <p class="login-status">正在生成二维码…</p>
        ) : (
          dialog.qrImage && (
            <>
              <img class="login-qr" src={dialog.qrImage} alt="桌宠登录二维码" draggable={false} />
              <p class="login-code">确认码 {dialog.session?.display_code ?? ""}</p>
              <p class="login-hint">
                <span>打开 Quillet App，</span>
                <span>在“我的”或聊天“+”中扫一扫</span>
              </p>
            </>
          )
        )}
        {dialog.error && (
          <>
            <p class="login-error">{dialog.error}</p>
            <button class="login-refresh" type="button" onClick={() => void session.openQrLogin()}>
              刷新二维码
            </button>
          </>
        )}
      </section>
    </div>
  );
}
