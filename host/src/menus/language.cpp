/*
 * Maps a language code to a row of menu labels and rebuilds the app's menus when the chosen
 * language changes. language_row finds a code's row and labels_for_row turns a row into its
 * labels. app_language_set stores the row in the shared AppLanguage index, then installs a new app
 * menu and rebuilds the tray menu. current_labels reads the stored row back. Rows are uint8_t
 * indexes into one static table, and any row outside it falls back to row 0.
 */
#include "menus/language.h"

#include <array>

#include "menus/menu_bar.h"
#include "platform/shell.h"

namespace nomlark::menus {
namespace {

// A code is matched byte for byte; row 0's empty code is never searched, because the lookup starts
// at row 1.
struct LanguageRow {
  std::string_view code;
  MenuLabels labels;
};

// Row 0 is English and stands for every code not listed; its standard-item
// labels stay absent so those items show the menu facility's own texts.
const std::array<LanguageRow, 18>& language_table() {
  // A function-local static, built once on first use; C++ makes that first initialisation happen
  // only once, even across threads.
  static const std::array<LanguageRow, 18> table{{
      {"", {"Close to Menu Bar", "Quit Nomlark", "Edit", "Window", "Close Window", "Open Nomlark", "Quit Nomlark", "Start at sign-in"}},
      {"tr",
       {"Menü Çubuğuna Al", "Nomlark'den Çık", "Düzen", "Pencere", "Pencereyi Kapat", "Nomlark'i aç", "Nomlark'den çık", "Oturum açılınca başlat",
        "Nomlark Hakkında", "Geri Al", "Yinele", "Kes", "Kopyala", "Yapıştır", "Tümünü Seç", "Simge Durumuna Küçült", "Sil", "Emoji Ekle"}},
      {"de",
       {"In der Menüleiste ablegen", "Nomlark beenden", "Bearbeiten", "Fenster", "Fenster schließen", "Nomlark öffnen", "Nomlark beenden", "Bei der Anmeldung starten",
        "Über Nomlark", "Widerrufen", "Wiederholen", "Ausschneiden", "Kopieren", "Einsetzen", "Alles auswählen", "Im Dock ablegen", "Löschen", "Emoji einfügen"}},
      {"ja",
       {"メニューバーにしまう", "Nomlarkを終了", "編集", "ウインドウ", "ウインドウを閉じる", "Nomlarkを開く", "Nomlarkを終了", "サインイン時に起動",
        "Nomlarkについて", "取り消す", "やり直す", "カット", "コピー", "ペースト", "すべてを選択", "しまう", "削除", "絵文字を挿入"}},
      {"ko",
       {"메뉴 막대로 닫기", "Nomlark 종료", "편집", "윈도우", "윈도우 닫기", "Nomlark 열기", "Nomlark 종료", "로그인 시 시작",
        "Nomlark에 관하여", "실행 취소", "실행 복귀", "오려두기", "복사하기", "붙여넣기", "전체 선택", "최소화", "삭제", "이모지 삽입"}},
      {"zh-Hant",
       {"關閉至選單列", "結束 Nomlark", "編輯", "視窗", "關閉視窗", "打開 Nomlark", "結束 Nomlark", "登入時啟動",
        "關於 Nomlark", "還原", "重做", "剪下", "拷貝", "貼上", "全選", "縮到最小", "刪除", "插入表情符號"}},
      {"fr",
       {"Placer dans la barre des menus", "Quitter Nomlark", "Édition", "Fenêtre", "Fermer la fenêtre", "Ouvrir Nomlark", "Quitter Nomlark", "Ouvrir à l’ouverture de session",
        "À propos de Nomlark", "Annuler", "Rétablir", "Couper", "Copier", "Coller", "Tout sélectionner", "Placer dans le Dock", "Supprimer", "Insérer un émoji"}},
      {"es",
       {"Ocultar en la barra de menús", "Salir de Nomlark", "Edición", "Ventana", "Cerrar ventana", "Abrir Nomlark", "Salir de Nomlark", "Abrir al iniciar sesión",
        "Acerca de Nomlark", "Deshacer", "Rehacer", "Cortar", "Copiar", "Pegar", "Seleccionar todo", "Minimizar", "Eliminar", "Insertar emoji"}},
      {"pt-BR",
       {"Fechar e Manter na Barra de Menus", "Encerrar Nomlark", "Editar", "Janela", "Fechar Janela", "Abrir o Nomlark", "Encerrar o Nomlark", "Abrir ao Iniciar a Sessão",
        "Sobre o Nomlark", "Desfazer", "Refazer", "Recortar", "Copiar", "Colar", "Selecionar Tudo", "Minimizar", "Apagar", "Inserir Emoji"}},
      {"it",
       {"Nascondi nella barra dei menu", "Esci da Nomlark", "Modifica", "Finestra", "Chiudi finestra", "Apri Nomlark", "Esci da Nomlark", "Apri all’accesso",
        "Informazioni su Nomlark", "Annulla", "Ripeti", "Taglia", "Copia", "Incolla", "Seleziona tutto", "Contrai", "Elimina", "Inserisci emoji"}},
      {"pl",
       {"Przenieś na pasek menu", "Zakończ Nomlark", "Edycja", "Okno", "Zamknij okno", "Otwórz Nomlark", "Zakończ Nomlark", "Uruchamiaj po zalogowaniu",
        "Nomlark – informacje", "Cofnij", "Powtórz", "Wytnij", "Kopiuj", "Wklej", "Zaznacz wszystko", "Minimalizuj", "Usuń", "Wstaw emoji"}},
      {"nl",
       {"Sluit naar menubalk", "Stop Nomlark", "Wijzig", "Venster", "Sluit venster", "Open Nomlark", "Stop Nomlark", "Open bij aanmelden",
        "Over Nomlark", "Herstel", "Opnieuw", "Knip", "Kopieer", "Plak", "Selecteer alles", "Minimaliseer", "Verwijder", "Voeg emoji in"}},
      {"sv",
       {"Göm i menyraden", "Avsluta Nomlark", "Redigera", "Fönster", "Stäng fönster", "Öppna Nomlark", "Avsluta Nomlark", "Öppna vid inloggning",
        "Om Nomlark", "Ångra", "Gör om", "Klipp ut", "Kopiera", "Klistra in", "Markera allt", "Minimera", "Radera", "Infoga emoji"}},
      {"nb",
       {"Lukk til menylinjen", "Avslutt Nomlark", "Rediger", "Vindu", "Lukk vindu", "Åpne Nomlark", "Avslutt Nomlark", "Åpne ved pålogging",
        "Om Nomlark", "Angre", "Gjør om", "Klipp ut", "Kopier", "Lim inn", "Marker alt", "Minimer", "Slett", "Sett inn emoji"}},
      {"da",
       {"Læg i menulinjen", "Slut Nomlark", "Rediger", "Vindue", "Luk vindue", "Åbn Nomlark", "Slut Nomlark", "Åbn ved log ind",
        "Om Nomlark", "Fortryd", "Gentag", "Klip", "Kopiér", "Sæt ind", "Vælg alt", "Minimer", "Slet", "Indsæt emoji"}},
      {"fi",
       {"Sulje valikkoriville", "Lopeta Nomlark", "Muokkaa", "Ikkuna", "Sulje ikkuna", "Avaa Nomlark", "Lopeta Nomlark", "Avaa kirjautuessa",
        "Tietoja Nomlarksta", "Kumoa", "Tee uudelleen", "Leikkaa", "Kopioi", "Sijoita", "Valitse kaikki", "Pienennä", "Poista", "Lisää emoji"}},
      {"vi",
       {"Thu vào thanh menu", "Thoát Nomlark", "Sửa", "Cửa sổ", "Đóng cửa sổ", "Mở Nomlark", "Thoát Nomlark", "Mở khi đăng nhập",
        "Giới thiệu về Nomlark", "Hoàn tác", "Làm lại", "Cắt", "Sao chép", "Dán", "Chọn tất cả", "Thu nhỏ", "Xóa", "Chèn biểu tượng cảm xúc"}},
      {"th",
       {"ปิดไปที่แถบเมนู", "ออกจาก Nomlark", "แก้ไข", "หน้าต่าง", "ปิดหน้าต่าง", "เปิด Nomlark", "ออกจาก Nomlark", "เปิดเมื่อลงชื่อเข้าใช้",
        "เกี่ยวกับ Nomlark", "เลิกทำ", "ทำซ้ำ", "ตัด", "คัดลอก", "วาง", "เลือกทั้งหมด", "ย่อ", "ลบ", "แทรกอีโมจิ"}},
  }};
  return table;
}

}  // namespace

// The comparison is exact and case-sensitive: "de" gives row 2, while "DE", "de-DE" or an empty
// code give row 0.
uint8_t language_row(std::string_view code) {
  const auto& table = language_table();
  for (uint8_t row = 1; row < table.size(); ++row) {
    if (table[row].code == code) return row;
  }
  return 0;
}

const MenuLabels& labels_for_row(uint8_t row) {
  const auto& table = language_table();
  // A row outside the table gives row 0's labels instead of reading past the end.
  return table[row < table.size() ? row : 0].labels;
}

MenuLabels current_labels(AppLanguage& language) {
  // When the copy yields no value, the English row is used.
  auto row = language.index.copy();
  return labels_for_row(row ? *row : 0);
}

Status app_language_set(platform::WindowShell& shell, AppLanguage& language, MenuBar& menu_bar,
                        std::string_view code) {
  // A code with no row of its own is stored as row 0, so choosing an unknown language means
  // English.
  const uint8_t row = language_row(code);
  // The lambda answers whether the stored row changed; choosing the current row again leaves it
  // alone.
  auto changed = language.index.with([row](uint8_t& index) {
    if (index == row) return false;
    index = row;
    return true;
  });
  // The result of with() is checked first, and a failure to reach the stored index is returned
  // unchanged.
  if (!changed) return changed.err();
  // No change means both menus already show this language, so nothing is rebuilt.
  if (!*changed) return {};
  // The new row stays chosen even if a rebuild below fails.
  if (auto installed = shell.set_app_menu(build_app_menu(labels_for_row(row))); !installed) return installed;
  // The tray rebuild is given the language, so it reads the row that was just stored.
  return rebuild_tray_menu(shell, menu_bar, language);
}

}  // namespace nomlark::menus
